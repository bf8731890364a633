# Tests of the plug-in's entry (export, service, provider) and of the cloud
# library loader. Included by tests/controller/CMakeLists.txt.

# The service and provider through the export, compiled in here so that the
# tests drive it with host fakes; the shared library itself is loaded by path
# in EntryPluginLibrary.
veldra_add_gtest(veldra_entry_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/entry_test.cpp
    ${PROJECT_SOURCE_DIR}/core/services/service-veldra/veldra_entry.cpp
  LIBS veldra_core veldra_test_fakes)
target_compile_definitions(veldra_entry_test PRIVATE
  VELDRA_TEST_PLUGIN_FILE="${VELDRA_TEST_PATH_PREFIX}$<TARGET_FILE:service-veldra>")
add_dependencies(veldra_entry_test service-veldra)

veldra_add_gtest(veldra_loader_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/loader_test.cpp
  LIBS veldra_core veldra_test_fakes veldra_fake_cloud_paths)

if(NOT WIN32)
  # The plug-in library leaves exactly one function visible: GetLiveService.
  add_test(NAME EntryPluginExportsOnlyGetLiveService
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:service-veldra>
            -P ${CMAKE_CURRENT_LIST_DIR}/check_plugin_exports.cmake)
  # libyuv is linked into the plug-in, not needed from the host machine.
  add_test(NAME EntryPluginCarriesItsLibyuv
    COMMAND ${CMAKE_COMMAND} -DOBJDUMP=${CMAKE_OBJDUMP} -DLIBRARY=$<TARGET_FILE:service-veldra>
            -DFORBIDDEN=^libyuv -P ${CMAKE_CURRENT_LIST_DIR}/check_plugin_dependencies.cmake)
endif()

# The libyuv linked in has its SSSE3 and AVX2 rows (32-bit builds included,
# where GCC compiles none of them unless SSE is enabled).
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86|x86_64|AMD64|amd64)$")
  if(MSVC)
    # An MSVC-style DLL has no symbol table: the linker's map names its
    # functions (core/services/service-veldra/CMakeLists.txt).
    set(_veldra_plugin_symbols -DMAP=$<TARGET_FILE_DIR:service-veldra>/service-veldra.map)
  else()
    set(_veldra_plugin_symbols -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:service-veldra>)
  endif()
  add_test(NAME EntryPluginCarriesLibyuvSimdRows
    COMMAND ${CMAKE_COMMAND} ${_veldra_plugin_symbols}
            -P ${CMAKE_CURRENT_LIST_DIR}/check_libyuv_simd_rows.cmake)
endif()
