# 32-bit Windows build with mingw-w64 on a Debian host; the tests run under
# wine.
#
# The posix thread model: the win32 variant of GCC 12 has no std::thread.
# -static links libgcc, libstdc++ and winpthreads into every executable and
# DLL, so that none of them imports a mingw runtime DLL (with
# -static-libgcc -static-libstdc++ alone, libwinpthread-1.dll is still
# imported).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VELDRA_MINGW_TRIPLE i686-w64-mingw32)

set(CMAKE_C_COMPILER ${VELDRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELDRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELDRA_MINGW_TRIPLE}-windres)
set(CMAKE_AR ${VELDRA_MINGW_TRIPLE}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${VELDRA_MINGW_TRIPLE}-ranlib CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${VELDRA_MINGW_TRIPLE}-objdump CACHE FILEPATH "")

# Stack alignment. A thread of an MSVC-built host or cloud library enters
# the plug-in with the 4-byte alignment 32-bit Windows guarantees; GCC for
# i686 assumes 16 and keeps 16-byte objects (SSE masks, vector spills,
# libyuv's SIMD_ALIGNED row buffers) on the stack with aligned accesses.
# -mstackrealign makes every function that needs more than 4 bytes realign
# its own frame, in our code, GoogleTest and libyuv alike (its cross build
# uses this file). Marking entry points with force_align_arg_pointer would
# have to cover every interface method the host and the cloud library call
# (and every callback and thread procedure) and still leave libyuv's own
# entry points; unaligned loads would mend only the accesses we know of,
# while the compiler places aligned stack objects where it likes.
set(CMAKE_C_FLAGS_INIT "-mstackrealign")
set(CMAKE_CXX_FLAGS_INIT "-mstackrealign")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Headers and libraries of the target only; programs of the host.
set(CMAKE_FIND_ROOT_PATH /usr/${VELDRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test programs run under wine, through a wrapper that keeps the prefix in
# the build tree, hides the display and explains wine's silent exit codes.
set(VELDRA_WINEPREFIX "${CMAKE_BINARY_DIR}/wineprefix")
set(CMAKE_CROSSCOMPILING_EMULATOR
    /bin/sh "${CMAKE_CURRENT_LIST_DIR}/wine-run.sh" "${VELDRA_WINEPREFIX}")
