# 32-bit Windows build with the Microsoft ABI on a Debian host: clang-cl and
# lld-link for i686-pc-windows-msvc, Microsoft's own C++ standard library
# (headers from VELDRA_MSVC_STL_DIR, its compiled part msvcp140.dll), the
# Universal CRT and vcruntime140.dll as wine implements them, and our
# stand-ins for the closed compiler-runtime headers and the static start-up
# code (cmake/msvc-runtime). The DLL this builds is one a host built with
# MSVC can load: std::function, std::shared_ptr, RTTI and exceptions are
# MSVC's. The tests run under wine.
#
# VELDRA_MSVC_STL_DIR: a folder with Microsoft's STL headers in stl/inc (or
# the inc folder itself); ../shared/msvc-stl from the project by default.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELDRA_MSVC_ABI_BUILD ON)

set(VELDRA_LLVM_SUFFIX "-14" CACHE STRING "Suffix of the LLVM tools (clang-cl-14, lld-link-14)")
set(CMAKE_C_COMPILER clang-cl${VELDRA_LLVM_SUFFIX})
set(CMAKE_CXX_COMPILER clang-cl${VELDRA_LLVM_SUFFIX})
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_LINKER lld-link${VELDRA_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_AR llvm-lib${VELDRA_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_RC_COMPILER llvm-rc${VELDRA_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_MT llvm-mt${VELDRA_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_OBJDUMP llvm-objdump${VELDRA_LLVM_SUFFIX} CACHE FILEPATH "")
set(CMAKE_NM llvm-nm${VELDRA_LLVM_SUFFIX} CACHE FILEPATH "")

get_filename_component(_veldra_source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
get_filename_component(_veldra_default_stl "${_veldra_source_dir}/../shared/msvc-stl" ABSOLUTE)
set(VELDRA_MSVC_STL_DIR "${_veldra_default_stl}" CACHE PATH
    "Microsoft's C++ standard library: a folder with stl/inc, or the inc folder itself")
if(EXISTS "${VELDRA_MSVC_STL_DIR}/stl/inc/yvals_core.h")
  set(_veldra_stl_inc "${VELDRA_MSVC_STL_DIR}/stl/inc")
elseif(EXISTS "${VELDRA_MSVC_STL_DIR}/yvals_core.h")
  set(_veldra_stl_inc "${VELDRA_MSVC_STL_DIR}")
else()
  message(FATAL_ERROR "No Microsoft STL headers at VELDRA_MSVC_STL_DIR='${VELDRA_MSVC_STL_DIR}' "
                      "(expected stl/inc/yvals_core.h there)")
endif()
set(VELDRA_WINE_INCLUDE_DIR "/usr/include/wine/wine" CACHE PATH
    "wine's headers (Debian libwine-dev): msvcrt/ is the C runtime, windows/ the Windows API")
if(NOT EXISTS "${VELDRA_WINE_INCLUDE_DIR}/msvcrt/corecrt.h")
  message(FATAL_ERROR "No wine C-runtime headers at ${VELDRA_WINE_INCLUDE_DIR}/msvcrt "
                      "(Debian's libwine-dev; `bash scripts/setup` installs it)")
endif()

# The system headers of the target, in order: our stand-ins for the closed
# compiler-runtime headers, Microsoft's STL, our corrections of wine's
# headers where they differ from the Universal CRT and the Windows SDK,
# wine's C runtime and Windows headers. Nothing of the build machine.
set(_veldra_runtime "${CMAKE_CURRENT_LIST_DIR}/msvc-runtime")
set(_veldra_system_includes
    "${_veldra_runtime}/include"
    "${_veldra_stl_inc}"
    "${_veldra_runtime}/wine-fixes"
    "${VELDRA_WINE_INCLUDE_DIR}/msvcrt"
    "${VELDRA_WINE_INCLUDE_DIR}/windows")
set(_veldra_flags "/X -fms-compatibility-version=19.33 /arch:SSE2")
foreach(_dir IN LISTS _veldra_system_includes)
  string(APPEND _veldra_flags " -imsvc \"${_dir}\"")
endforeach()
# The STL's vectorised algorithms need a newer clang than 14; the scalar
# ones have the same layouts and results.
string(APPEND _veldra_flags " /D_USE_STD_VECTOR_ALGORITHMS=0")
set(CMAKE_C_FLAGS_INIT "${_veldra_flags}")
set(CMAKE_CXX_FLAGS_INIT "${_veldra_flags}")

# Every module uses the runtime DLLs (/MD), in every configuration: wine has
# no debug runtime (ucrtbased.dll, msvcp140d.dll).
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)

# The linker takes only what the build gives it: the import libraries made
# from cmake/msvc-runtime/imports/*.def and the start-up code. The
# #pragma comment(lib) requests of the headers (msvcrt.lib, msvcprt.lib,
# oldnames.lib) name libraries that do not exist here.
set(_veldra_link_flags "/NODEFAULTLIB /SAFESEH")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_veldra_link_flags}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_veldra_link_flags}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${_veldra_link_flags}")
# The import libraries are made by the build, so CMake's own checks of the
# compiler must not link. A check of a library (FindThreads' look for a
# pthreads library) would then always pass: threads are Windows threads.
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)
set(CMAKE_HAVE_PTHREADS_CREATE FALSE CACHE INTERNAL "Windows threads, no pthreads library")
set(CMAKE_HAVE_PTHREAD_CREATE FALSE CACHE INTERNAL "Windows threads, no pthreads library")
# No system libraries by default (CMake's list for MSVC names kernel32.lib,
# user32.lib, ... of the Windows SDK): the import libraries above.
set(CMAKE_C_STANDARD_LIBRARIES "" CACHE STRING "")
set(CMAKE_CXX_STANDARD_LIBRARIES "" CACHE STRING "")

set(CMAKE_FIND_ROOT_PATH "${_veldra_runtime}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compile commands, which a test preprocesses as MSVC would see them.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

# wine's i386 DLLs, whose export tables a test checks the imports against.
set(VELDRA_WINE_DLL_DIR "/usr/lib/i386-linux-gnu/wine/i386-windows" CACHE PATH "wine's i386 Windows DLLs")

# Test programs run under wine, as for windows-x86.
set(VELDRA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" "${VELDRA_WINEPREFIX}")
