# Running the Windows build's tests under wine (CMAKE_CROSSCOMPILING_EMULATOR,
# set by cmake/windows-x86.cmake).
#
# The wine prefix is created once by the build (target veldra_wine_prefix,
# part of `all`), before ctest starts: wine creates a missing prefix on first
# use, and the parallel first uses of a test run race each other.
if(NOT VELDRA_WINEPREFIX)
  message(FATAL_ERROR "VeldraWine needs VELDRA_WINEPREFIX (set by cmake/windows-x86.cmake)")
endif()
find_program(VELDRA_WINE wine REQUIRED)
find_program(VELDRA_WINEBOOT wineboot REQUIRED)
find_program(VELDRA_WINESERVER wineserver REQUIRED)

add_custom_command(
  OUTPUT "${VELDRA_WINEPREFIX}/system.reg"
  COMMAND ${CMAKE_CROSSCOMPILING_EMULATOR} --init
  COMMENT "Creating the wine prefix ${VELDRA_WINEPREFIX}"
  VERBATIM)
add_custom_target(veldra_wine_prefix ALL DEPENDS "${VELDRA_WINEPREFIX}/system.reg")
