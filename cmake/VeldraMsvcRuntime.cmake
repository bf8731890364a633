# What every module of the windows-msvc-x86 build links besides its own
# code (the toolchain file cmake/windows-msvc-x86.cmake sets
# VELDRA_MSVC_ABI_BUILD): the static start-up code of cmake/msvc-runtime/
# startup, and import libraries of the system DLLs made by the build from
# the lists in cmake/msvc-runtime/imports (one .def file per DLL, the names
# as the DLL exports them). Included before any target is defined: every
# target defined after it links both.
set(VELDRA_MSVC_RUNTIME_DIR "${CMAKE_CURRENT_LIST_DIR}/msvc-runtime")
set(VELDRA_MSVC_IMPORT_LIB_DIR "${CMAKE_BINARY_DIR}/msvc-runtime")
file(MAKE_DIRECTORY "${VELDRA_MSVC_IMPORT_LIB_DIR}")
# -k: the DLLs export stdcall functions without their @N.
find_program(VELDRA_DLLTOOL llvm-dlltool${VELDRA_LLVM_SUFFIX} REQUIRED)

file(GLOB VELDRA_MSVC_DEF_FILES CONFIGURE_DEPENDS "${VELDRA_MSVC_RUNTIME_DIR}/imports/*.def")
set(VELDRA_MSVC_IMPORT_LIBS "")
foreach(def IN LISTS VELDRA_MSVC_DEF_FILES)
  get_filename_component(dll "${def}" NAME_WE)
  set(lib "${VELDRA_MSVC_IMPORT_LIB_DIR}/${dll}.lib")
  add_custom_command(
    OUTPUT "${lib}"
    COMMAND "${VELDRA_DLLTOOL}" -m i386 -k -d "${def}" -l "${lib}"
    DEPENDS "${def}"
    COMMENT "Import library ${dll}.lib from ${dll}.def"
    VERBATIM)
  list(APPEND VELDRA_MSVC_IMPORT_LIBS "${lib}")
endforeach()
add_custom_target(veldra_msvc_import_libs DEPENDS ${VELDRA_MSVC_IMPORT_LIBS})

add_library(veldra_msvc_startup STATIC
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/crt_sections.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/dll_entry.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/exe_entry.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/fltused.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/isa_available.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/module_state.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/new_delete.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/security_cookie.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/stl_import_lib.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/thread_safe_statics.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/tls.cpp"
  "${VELDRA_MSVC_RUNTIME_DIR}/startup/type_info_vftable.cpp")
# The code that sets the /GS cookie up runs before it is set.
target_compile_options(veldra_msvc_startup PRIVATE /GS-)
# type_info's own table is emitted there; its RTTI descriptor would name
# the table the compiler reserves for descriptors, which is this one.
set_source_files_properties("${VELDRA_MSVC_RUNTIME_DIR}/startup/type_info_vftable.cpp"
  TARGET_DIRECTORY veldra_msvc_startup PROPERTIES COMPILE_OPTIONS /GR-)
add_dependencies(veldra_msvc_startup veldra_msvc_import_libs)
target_link_libraries(veldra_msvc_startup INTERFACE ${VELDRA_MSVC_IMPORT_LIBS})
# The linker takes the start-up objects it needs from the library: a DLL's
# entry and an executable's are both in it.
link_libraries(veldra_msvc_startup)
