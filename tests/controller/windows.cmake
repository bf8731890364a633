# Tests that only the Windows build has. Included by
# tests/controller/CMakeLists.txt.

# The loader against the real LoadLibraryExW and AddDllDirectory: the fake
# cloud library's dependency is found in the root folder only while the
# loader has it on the search path.
veldra_add_gtest(veldra_loader_windows_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_windows_test.cpp
  LIBS veldra_core veldra_test_fakes veldra_fake_cloud_paths)

# What the DLLs show the loader of the host: the plug-in exports
# GetLiveService only, and no DLL imports anything but Windows system DLLs
# and utils.dll (in particular no mingw runtime DLL).
set(_veldra_check_pe ${CMAKE_CURRENT_LIST_DIR}/check_pe_library.cmake)
add_test(NAME EntryPluginDllExportsGetLiveServiceAndImportsOnlySystemDllsAndUtils
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:service-veldra>
          -DEXPORTS=GetLiveService -DLIBRARY_IMPORTS=$<TARGET_FILE_NAME:utils>
          -P ${_veldra_check_pe})
add_test(NAME UtilsDllImportsOnlySystemDlls
  COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:utils>
          -P ${_veldra_check_pe})

# The camera and pulled-video paths entered on a stack aligned to 4 bytes
# only. The test's own calls must not realign the stack on the way in, or the
# skew would never reach the plug-in: its file is built without realignment
# and with the frame pointer it checks the skew by.
veldra_add_gtest(veldra_skewed_stack_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/skewed_stack_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/skewed_stack_call.cpp
  LIBS veldra_core veldra_test_fakes veldra_fake_cloud_paths)
target_include_directories(veldra_skewed_stack_test PRIVATE ${CMAKE_CURRENT_LIST_DIR})
if(NOT MSVC)
  # GCC for i686 realigns nothing unless told to; MSVC and clang-cl assume
  # 4-byte alignment anyway.
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/skewed_stack_test.cpp
    TARGET_DIRECTORY veldra_skewed_stack_test
    PROPERTIES COMPILE_OPTIONS "-mno-stackrealign;-fno-omit-frame-pointer")
endif()
