# Fails unless GetLiveService is the only function the plug-in library
# exports. Symbols that are no functions (_edata, _end, __bss_start, ...) and
# the loader's _init/_fini are not counted.
#
#   cmake -DNM=<nm> -DLIBRARY=<shared library> -P check_plugin_exports.cmake
if(NOT NM OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DNM=<nm> -DLIBRARY=<file> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(
  COMMAND "${NM}" -D --defined-only "${LIBRARY}"
  OUTPUT_VARIABLE symbols
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY} (${result}): ${errors}")
endif()

set(functions "")
string(REPLACE "\n" ";" lines "${symbols}")
foreach(line IN LISTS lines)
  # "<address> <type> <name>"; T/t text, W/w weak, i indirect functions.
  if(line MATCHES "^[0-9a-fA-F]+ ([A-Za-z]) ([^ ]+)$")
    set(type "${CMAKE_MATCH_1}")
    set(name "${CMAKE_MATCH_2}")
    if(type MATCHES "^[TtWwi]$" AND NOT name MATCHES "^_(init|fini)$")
      list(APPEND functions "${name}")
    endif()
  endif()
endforeach()

if(NOT functions STREQUAL "GetLiveService")
  list(JOIN functions "\n  " shown)
  message(FATAL_ERROR "${LIBRARY} must export GetLiveService only; it exports:\n  ${shown}")
endif()
message(STATUS "${LIBRARY} exports GetLiveService only")
