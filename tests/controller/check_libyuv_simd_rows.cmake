# Fails unless the plug-in library carries libyuv's SSSE3 and AVX2 row
# functions for the conversions it makes, so that libyuv's run-time dispatch
# has SIMD rows to choose from. A 32-bit GCC build of libyuv without SSE
# enabled compiles none of them and converts with plain-C rows only. Looks at
# the library's symbol table (its local symbols included): a library without
# one is reported as such.
#
#   cmake -DNM=<nm> -DLIBRARY=<shared library or DLL> -P check_libyuv_simd_rows.cmake
#   cmake -DMAP=<the linker's map of the DLL> -P check_libyuv_simd_rows.cmake
if(MAP)
  # A DLL linked MSVC's way keeps its symbols out of the file; its map
  # lists them one a line.
  file(READ "${MAP}" symbols)
  set(LIBRARY "${MAP}")
elseif(NOT NM OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
else()
  execute_process(
    COMMAND "${NM}" --defined-only "${LIBRARY}"
    OUTPUT_VARIABLE symbols
    ERROR_VARIABLE errors
    RESULT_VARIABLE result)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "${NM} failed on ${LIBRARY} (${result}): ${errors}")
  endif()
endif()

# Rows of the camera routes: 32-bit RGB to Y and UV, BGR24 to ARGB, the
# chroma interleave of every route to NV12, the luma copy.
set(wanted
  ARGBToYRow_SSSE3 ARGBToYRow_AVX2 ARGBToUVRow_SSSE3 ARGBToUVRow_AVX2
  ABGRToYRow_SSSE3 ABGRToYRow_AVX2 RGB24ToARGBRow_SSSE3
  MergeUVRow_SSE2 MergeUVRow_AVX2 CopyRow_SSE2 CopyRow_AVX)
set(missing "")
foreach(name IN LISTS wanted)
  # nm prints "<address> <type> <name>", a map "<section:offset> <name>
  # <address> <object>"; PE symbols of i686 carry a leading underscore.
  if(NOT symbols MATCHES "[ \t]_?${name}[ \t\n]")
    list(APPEND missing "${name}")
  endif()
endforeach()
if(missing)
  string(REGEX MATCHALL "Row_C[ \t\n]" plain_c_rows "${symbols}")
  list(LENGTH plain_c_rows plain_c_count)
  string(REPLACE ";" ", " missing "${missing}")
  message(FATAL_ERROR
    "${LIBRARY} lacks libyuv's SIMD rows ${missing} (${plain_c_count} plain-C *Row_C functions found): "
    "libyuv was built without its x86 rows (32-bit GCC needs SSE enabled), or the library has no symbol table")
endif()
list(LENGTH wanted count)
message(STATUS "${LIBRARY} carries the ${count} libyuv SIMD rows checked")
