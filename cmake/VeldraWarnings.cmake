# The project's warning flags, chosen by compiler, so that the same project
# builds with GCC, clang, clang-cl and Microsoft's cl as written:
#   GCC and clang:  -Wall -Wextra, -Werror with VELDRA_WERROR
#   cl, clang-cl:   /W4, /WX with VELDRA_WERROR (cl ignores -Werror, and
#                   clang-cl reads -Wall as -Weverything)
#   clang-cl also:  clang's GNU-extension and shadowing warnings as errors,
#                   so that a clean compile stands in for MSVC's stricter
#                   front end as far as clang can (clang-cl accepts GNU
#                   extensions silently; MSVC rejects them)
# VELDRA_MSVC_FRONT_END is true for cl and clang-cl. Sets, for code that is
# not ours (GoogleTest, libyuv):
#   VELDRA_THIRD_PARTY_WARNING_OPTIONS  warnings that never fail the build
# and for the tests:
#   VELDRA_TEST_WARNING_OPTIONS         unused parameters are no error there
if(CMAKE_CXX_COMPILER_FRONTEND_VARIANT STREQUAL "MSVC" OR MSVC)
  set(VELDRA_MSVC_FRONT_END TRUE)
else()
  set(VELDRA_MSVC_FRONT_END FALSE)
endif()

if(VELDRA_MSVC_FRONT_END)
  # CMake's defaults carry /W3 for cl: one warning level only.
  foreach(_veldra_flags_var CMAKE_C_FLAGS CMAKE_CXX_FLAGS)
    string(REGEX REPLACE "(^| )[/-]W[0-4]( |$)" " " ${_veldra_flags_var} "${${_veldra_flags_var}}")
  endforeach()
  add_compile_options(/W4)
  if(VELDRA_WERROR)
    add_compile_options(/WX)
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    add_compile_options(
      -Werror=gnu -Werror=vla-extension -Werror=zero-length-array -Werror=gnu-zero-variadic-macro-arguments
      -Werror=shadow-all)
  endif()
  set(VELDRA_THIRD_PARTY_WARNING_OPTIONS /W0)
  # C4100, unreferenced parameter: fakes override whole interfaces.
  set(VELDRA_TEST_WARNING_OPTIONS /wd4100)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(VELDRA_THIRD_PARTY_WARNING_OPTIONS /W0 -Wno-error)
    set(VELDRA_TEST_WARNING_OPTIONS -Wno-error=unused-parameter)
  endif()
else()
  add_compile_options(-Wall -Wextra)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    # GCC 12 reports false overlaps inside std::string at -O2/-O3 (GCC bug
    # 105329); the warning is wrong for every instance it reports here.
    add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-Wno-restrict>)
  endif()
  if(VELDRA_WERROR)
    add_compile_options(-Werror)
  endif()
  set(VELDRA_THIRD_PARTY_WARNING_OPTIONS -Wno-error)
  set(VELDRA_TEST_WARNING_OPTIONS -Wno-error=unused-parameter)
endif()
