# Fails when the plug-in library needs a shared library whose name matches
# FORBIDDEN (a regular expression): what it must carry itself.
#
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<shared library> -DFORBIDDEN=<regex> -P check_plugin_dependencies.cmake
if(NOT OBJDUMP OR NOT LIBRARY OR NOT FORBIDDEN)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DLIBRARY=<file> -DFORBIDDEN=<regex> -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(
  COMMAND "${OBJDUMP}" -p "${LIBRARY}"
  OUTPUT_VARIABLE headers
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY} (${result}): ${errors}")
endif()
string(REGEX MATCHALL "NEEDED +[^\n]+" needed "${headers}")
list(TRANSFORM needed REPLACE "NEEDED +" "")
set(bad "")
foreach(name IN LISTS needed)
  if(name MATCHES "${FORBIDDEN}")
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  list(JOIN needed ", " shown)
  message(FATAL_ERROR "${LIBRARY} needs ${bad}, which it must carry itself (it needs: ${shown})")
endif()
list(JOIN needed ", " shown)
message(STATUS "${LIBRARY} needs: ${shown}")
