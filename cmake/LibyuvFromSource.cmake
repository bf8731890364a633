# Builds libyuv's static library for the target from a source tree while the
# project is configured, and points FindLibyuv at the result through its
# cache variables. For targets whose system libyuv is missing or has no SIMD
# rows (windows-x86 and linux-x86, from Debian's source package, which
# `scripts/setup` unpacks into build/_sources/libyuv).
#
#   veldra_build_libyuv_from_source(<source dir>)
#
# The library is built in <build>/_deps/libyuv-build with the project's
# toolchain file, in Release, without JPEG support, and only its static
# target (`yuv`): no tool, no shared library. It is rebuilt (incrementally)
# on every configure, so a changed source tree or changed flags are picked up.
#
# 32-bit x86 with GCC: libyuv's row.h turns off all of its x86 rows when
# __SSE__ is not defined, which is GCC's i686 default (Debian's libyuv:i386 is
# built so: plain-C rows only). SSE2 is made the baseline of the library, as
# every 32-bit Windows that can run the host has it; libyuv's run-time CPU
# dispatch then chooses its SSSE3 and AVX2 rows where the processor has them.
# The flags are the project's own (bitness, stack realignment) plus that.
# What was added goes to Libyuv_COMPILE_OPTIONS (the caller's scope), which
# FindLibyuv gives every target that links libyuv: code that includes its
# row.h then sees the rows the library has.
function(veldra_build_libyuv_from_source source_dir)
  if(NOT EXISTS "${source_dir}/CMakeLists.txt" OR NOT EXISTS "${source_dir}/include/libyuv.h")
    message(FATAL_ERROR
      "No libyuv source tree at '${source_dir}'. `bash scripts/setup` puts Debian's there "
      "(apt-get source libyuv).")
  endif()
  set(build_dir "${CMAKE_BINARY_DIR}/_deps/libyuv-build")
  set(log "${build_dir}.log")
  file(MAKE_DIRECTORY "${build_dir}")
  set(arguments
    -S "${source_dir}" -B "${build_dir}" -G "${CMAKE_GENERATOR}"
    -DCMAKE_BUILD_TYPE=Release
    -DCMAKE_DISABLE_FIND_PACKAGE_JPEG=ON
    -DTEST=OFF)
  set(simd_flags "")
  if(CMAKE_C_COMPILER_ID STREQUAL "GNU" AND CMAKE_SIZEOF_VOID_P EQUAL 4 AND
     CMAKE_SYSTEM_PROCESSOR MATCHES "^(i[3-6]86|x86)$")
    set(simd_flags " -msse2")
  endif()
  list(APPEND arguments
    "-DCMAKE_C_FLAGS=${CMAKE_C_FLAGS}${simd_flags}"
    "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS}${simd_flags}")
  string(STRIP "${simd_flags}" row_flags)
  set(Libyuv_COMPILE_OPTIONS "${row_flags}" PARENT_SCOPE)
  if(NOT WIN32)
    # Linked into the shared plug-in.
    list(APPEND arguments -DCMAKE_POSITION_INDEPENDENT_CODE=ON)
  endif()
  if(CMAKE_TOOLCHAIN_FILE)
    list(APPEND arguments "-DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}")
  endif()
  if(DEFINED VELDRA_MSVC_STL_DIR)
    # The windows-msvc-x86 toolchain's choice of Microsoft's STL headers.
    list(APPEND arguments "-DVELDRA_MSVC_STL_DIR=${VELDRA_MSVC_STL_DIR}")
  endif()
  if(NOT EXISTS "${build_dir}/CMakeCache.txt")
    message(STATUS "Configuring libyuv from ${source_dir}")
  endif()
  execute_process(
    COMMAND "${CMAKE_COMMAND}" ${arguments}
    OUTPUT_FILE "${log}" ERROR_FILE "${log}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(READ "${log}" output)
    message(FATAL_ERROR "Configuring libyuv failed (${result}):\n${output}")
  endif()

  cmake_host_system_information(RESULT jobs QUERY NUMBER_OF_LOGICAL_CORES)
  if(jobs GREATER 5)
    set(jobs 5)  # the machine is shared
  endif()
  message(STATUS "Building libyuv (static library) in ${build_dir}")
  execute_process(
    COMMAND "${CMAKE_COMMAND}" --build "${build_dir}" --target yuv --parallel ${jobs}
    OUTPUT_FILE "${log}" ERROR_FILE "${log}"
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    file(READ "${log}" output)
    message(FATAL_ERROR "Building libyuv failed (${result}):\n${output}")
  endif()

  find_library(_veldra_built_libyuv NAMES yuv PATHS "${build_dir}"
               NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT _veldra_built_libyuv)
    message(FATAL_ERROR "The libyuv build in ${build_dir} left no static library")
  endif()
  set(Libyuv_INCLUDE_DIR "${source_dir}/include" CACHE PATH "libyuv headers" FORCE)
  set(Libyuv_LIBRARY "${_veldra_built_libyuv}" CACHE FILEPATH "libyuv library" FORCE)
  unset(_veldra_built_libyuv CACHE)
endfunction()
