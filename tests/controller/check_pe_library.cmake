# Checks a Windows DLL with objdump (GNU's or LLVM's): which functions it exports and which
# DLLs it imports. Fails when an import is neither a Windows system DLL nor
# one of LIBRARY_IMPORTS (a mingw runtime DLL such as libgcc_s_dw2-1.dll,
# libstdc++-6.dll or libwinpthread-1.dll is neither), when one of
# LIBRARY_IMPORTS is not imported, or, with EXPORTS given, when the exported
# names differ from EXPORTS.
#
#   cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> [-DEXPORTS=<name>[,<name>...]]
#         [-DLIBRARY_IMPORTS=<dll>[,<dll>...]] -P check_pe_library.cmake
cmake_policy(VERSION 3.25)
if(NOT OBJDUMP OR NOT LIBRARY)
  message(FATAL_ERROR "usage: cmake -DOBJDUMP=<objdump> -DLIBRARY=<dll> "
                      "[-DEXPORTS=a,b] [-DLIBRARY_IMPORTS=x.dll,y.dll] -P ${CMAKE_CURRENT_LIST_FILE}")
endif()
execute_process(
  COMMAND "${OBJDUMP}" -p "${LIBRARY}"
  OUTPUT_VARIABLE dump
  ERROR_VARIABLE errors
  RESULT_VARIABLE result)
if(NOT result EQUAL 0)
  message(FATAL_ERROR "${OBJDUMP} failed on ${LIBRARY} (${result}): ${errors}")
endif()

# Windows system DLLs: those of the OS and its C runtimes (msvcrt.dll is the
# one mingw-w64 links against; an MSVC build would import the UCRT's).
set(system_dll_regex
    "^(kernel32|kernelbase|ntdll|user32|gdi32|advapi32|shell32|shlwapi|ole32|oleaut32|ws2_32|bcrypt|version|winmm|msvcrt|ucrtbase|vcruntime140|msvcp140|api-ms-win-.*)\\.dll$")

string(REPLACE "\n" ";" lines "${dump}")
set(imports "")
set(exports "")
set(in_name_table FALSE)
foreach(line IN LISTS lines)
  if(line MATCHES "^[ \t]*DLL Name: (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    string(TOLOWER "${name}" name)
    list(APPEND imports "${name}")
  elseif(line MATCHES "^\\[Ordinal/Name Pointer\\] Table" OR line MATCHES "^Export Table:")
    # GNU objdump's name table, or llvm-objdump's export table.
    set(in_name_table TRUE)
  elseif(in_name_table AND line MATCHES "^ +[0-9]+ +0x[0-9a-fA-F]+ +([^ ]+)$")
    list(APPEND exports "${CMAKE_MATCH_1}")
  elseif(in_name_table AND line MATCHES "^[ \t]*\\[ *[0-9]+\\] (.+)$")
    string(STRIP "${CMAKE_MATCH_1}" name)
    list(APPEND exports "${name}")
  elseif(in_name_table AND line MATCHES "^[ \t]*$")
    set(in_name_table FALSE)
  endif()
endforeach()

string(REPLACE "," ";" wanted_exports "${EXPORTS}")
string(REPLACE "," ";" library_imports "${LIBRARY_IMPORTS}")
string(TOLOWER "${library_imports}" library_imports)

set(problems "")
set(allowed_text "")
if(library_imports)
  set(allowed_text " nor one of ${LIBRARY_IMPORTS}")
endif()
foreach(name IN LISTS imports)
  if(NOT name MATCHES "${system_dll_regex}" AND NOT name IN_LIST library_imports)
    list(APPEND problems "imports ${name}, which is not a Windows system DLL${allowed_text}")
  endif()
endforeach()
foreach(name IN LISTS library_imports)
  if(NOT name IN_LIST imports)
    list(APPEND problems "does not import ${name}")
  endif()
endforeach()
if(DEFINED EXPORTS)
  list(SORT exports)
  list(SORT wanted_exports)
  if(NOT exports STREQUAL wanted_exports)
    list(JOIN exports ", " shown)
    list(APPEND problems "must export ${EXPORTS} only, but it exports ${shown}")
  endif()
endif()

list(JOIN imports ", " shown_imports)
if(problems)
  list(JOIN problems "\n  " shown)
  message(FATAL_ERROR "${LIBRARY}:\n  ${shown}\n(imports: ${shown_imports})")
endif()
list(JOIN exports ", " shown_exports)
message(STATUS "${LIBRARY}: exports [${shown_exports}], imports [${shown_imports}]")
