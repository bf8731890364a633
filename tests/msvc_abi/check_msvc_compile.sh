#!/bin/sh
# Compiles one source file of the plug-in for i686-pc-windows-msvc as a
# shipped DLL is compiled: C++20, /arch:SSE2 (the baseline every 32-bit
# Windows processor the DLL supports has, never a wider one), code generated
# (where clang checks that each intrinsic sits in a function built for its
# extension) and /W4, where any warning fails the check. No __GNUC__, so the
# _MSC_VER branches are the ones compiled (CPUID through __cpuid and
# __cpuidex, XCR0 through _xgetbv); as clang, clang-cl takes the
# function-level target attributes of those branches.
#
#   check_msvc_compile.sh CLANG_CL STAND_INS SOURCE [FLAGS...]
#
# Exceptions are on (/EHsc), as CMake turns them on for an MSVC build. Exit
# code 77 (skipped) without clang-cl.
clang_cl=$1
stand_ins=$2
source=$3
shift 3
if ! command -v "$clang_cl" >/dev/null 2>&1; then
  echo "$clang_cl not found: not checked"
  exit 77
fi
work=$(mktemp -d) || exit 1
trap 'rm -rf "$work"' EXIT
output=$("$clang_cl" --target=i686-pc-windows-msvc /std:c++20 /c "/Fo$work/check.obj" /W4 /arch:SSE2 /EHsc \
  -Xclang -ffreestanding -imsvc "$stand_ins" "$@" -- "$source" 2>&1)
status=$?
if [ -n "$output" ]; then printf '%s\n' "$output"; fi
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "$source: not clean for the MSVC front end"
  exit 1
fi
echo "$source: compiles cleanly for the MSVC front end (i686-pc-windows-msvc, /arch:SSE2, /W4)"
