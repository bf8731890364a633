# Finds libyuv. Debian ships neither a pkg-config file nor a CMake package for it.
#   Libyuv_FOUND, Libyuv_INCLUDE_DIR, Libyuv_LIBRARY, Libyuv_VERSION
#   Imported target: Libyuv::Libyuv
# Libyuv_USE_STATIC: prefer the static archive (used where symbols are kept local).
# Libyuv_COMPILE_OPTIONS: flags the library was built with that its headers
# depend on (row.h's choice of rows), given to every target that links it.
find_path(Libyuv_INCLUDE_DIR NAMES libyuv.h libyuv/version.h)
if(Libyuv_USE_STATIC)
  # A shared library found by an earlier configure is looked up again.
  if(Libyuv_LIBRARY AND NOT Libyuv_LIBRARY MATCHES "\\.a$")
    unset(Libyuv_LIBRARY CACHE)
  endif()
  set(_libyuv_names libyuv.a yuv)
else()
  set(_libyuv_names yuv)
endif()
find_library(Libyuv_LIBRARY NAMES ${_libyuv_names})

if(Libyuv_INCLUDE_DIR AND EXISTS "${Libyuv_INCLUDE_DIR}/libyuv/version.h")
  file(STRINGS "${Libyuv_INCLUDE_DIR}/libyuv/version.h" _libyuv_version_line
       REGEX "^#define LIBYUV_VERSION [0-9]+")
  string(REGEX REPLACE "^#define LIBYUV_VERSION ([0-9]+).*" "\\1" Libyuv_VERSION "${_libyuv_version_line}")
endif()

include(FindPackageHandleStandardArgs)
find_package_handle_standard_args(Libyuv
  REQUIRED_VARS Libyuv_LIBRARY Libyuv_INCLUDE_DIR
  VERSION_VAR Libyuv_VERSION)

if(Libyuv_FOUND AND NOT TARGET Libyuv::Libyuv)
  add_library(Libyuv::Libyuv UNKNOWN IMPORTED)
  set_target_properties(Libyuv::Libyuv PROPERTIES
    IMPORTED_LOCATION "${Libyuv_LIBRARY}"
    INTERFACE_INCLUDE_DIRECTORIES "${Libyuv_INCLUDE_DIR}")
  if(Libyuv_COMPILE_OPTIONS)
    set_target_properties(Libyuv::Libyuv PROPERTIES INTERFACE_COMPILE_OPTIONS "${Libyuv_COMPILE_OPTIONS}")
  endif()
endif()
mark_as_advanced(Libyuv_INCLUDE_DIR Libyuv_LIBRARY)
