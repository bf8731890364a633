# Test helpers shared by every test folder.
include(GoogleTest)

# Test programs run under an emulator (wine) see the build tree through a
# drive: an absolute path of the build that a test program uses is written
# "${VELDRA_TEST_PATH_PREFIX}<path>". Wine maps drive Z: to /.
set(VELDRA_TEST_PATH_PREFIX "")
# The first run of a program under wine starts the wine server and loads the
# system DLLs: discovery needs longer there.
set(VELDRA_GTEST_DISCOVERY_TIMEOUT 120)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(VELDRA_TEST_PATH_PREFIX "Z:")
  set(VELDRA_GTEST_DISCOVERY_TIMEOUT 600)
endif()

# How many times longer a test runs here than natively: under wine, or with
# a sanitizer's instrumentation (measured: about 1.5 to 2 times, ThreadSanitizer
# up to 3 on the concurrency tests).
set(VELDRA_TEST_TIME_FACTOR 1)
if(WIN32 AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(VELDRA_TEST_TIME_FACTOR 2)
endif()
if(VELDRA_SANITIZER STREQUAL "address")
  set(VELDRA_TEST_TIME_FACTOR 2)
elseif(VELDRA_SANITIZER STREQUAL "thread")
  set(VELDRA_TEST_TIME_FACTOR 3)
endif()
# No test may take longer than this before it counts as hung.
set(VELDRA_TEST_TIMEOUT_MAX 60)

# veldra_test_timeout(<variable> <seconds>): the time limit of a test that
# needs at most <seconds> natively on a loaded two-core machine, for this
# build, in <variable>.
function(veldra_test_timeout variable seconds)
  math(EXPR limit "${seconds} * ${VELDRA_TEST_TIME_FACTOR}")
  if(limit GREATER VELDRA_TEST_TIMEOUT_MAX)
    set(limit ${VELDRA_TEST_TIMEOUT_MAX})
  endif()
  set(${variable} ${limit} PARENT_SCOPE)
endfunction()

macro(veldra_import_googletest)
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  set(gtest_force_shared_crt ON CACHE BOOL "" FORCE)
  # GoogleTest is built from Debian's sources for every target, so that its
  # code carries the same flags (bitness, sanitizers) as ours.
  add_subdirectory("${GTEST_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/_deps/googletest" EXCLUDE_FROM_ALL SYSTEM)
  # Not our code: its warnings do not fail our build.
  foreach(_veldra_gtest_target gtest gtest_main gmock gmock_main)
    if(TARGET ${_veldra_gtest_target})
      target_compile_options(${_veldra_gtest_target} PRIVATE ${VELDRA_THIRD_PARTY_WARNING_OPTIONS})
    endif()
  endforeach()
endmacro()

# veldra_add_gtest(NAME SOURCES src... [LIBS lib...] [ENVIRONMENT VAR=value...]
#                  [LABELS label...] [SECONDS seconds])
# The label "single-threaded" marks programs whose code under test runs on one
# thread only (the frame conversions): the tsan preset leaves them out, since
# ThreadSanitizer has nothing to find there and they are most of its time.
# SECONDS is what the program's slowest test needs natively on a loaded
# two-core machine, with room to spare (10 unless given); each test's time
# limit follows from it (veldra_test_timeout).
function(veldra_add_gtest name)
  cmake_parse_arguments(ARG "" "SECONDS" "SOURCES;LIBS;ENVIRONMENT;LABELS" ${ARGN})
  if(NOT ARG_SECONDS)
    set(ARG_SECONDS 10)
  endif()
  veldra_test_timeout(timeout ${ARG_SECONDS})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_compile_options(${name} PRIVATE ${VELDRA_TEST_WARNING_OPTIONS})
  # Only the properties given: an empty value in the middle of the list
  # would take the next property's name as its value.
  set(properties TIMEOUT ${timeout})
  if(ARG_ENVIRONMENT)
    list(APPEND properties ENVIRONMENT "${ARG_ENVIRONMENT}")
  endif()
  if(ARG_LABELS)
    list(APPEND properties LABELS "${ARG_LABELS}")
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT ${VELDRA_GTEST_DISCOVERY_TIMEOUT}
    PROPERTIES ${properties})
endfunction()
