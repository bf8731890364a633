#!/bin/sh
# Compiles one source file of the plug-in as the MSVC front end sees it: no
# __GNUC__, so the _MSC_VER branches (CPUID through __cpuid and __cpuidex,
# XCR0 through _xgetbv, intrinsics without target attributes) are the ones
# compiled, at /W4, where any warning fails the check.
#
#   check_msvc_compile.sh CLANG_CL STAND_INS SOURCE [FLAGS...]
#
# MSVC declares every intrinsic whatever the target; clang-cl declares only
# those of the features it is told of, so the check names the widest the
# plug-in uses (AVX-512 with VBMI). Exceptions are on (/EHsc), as CMake turns
# them on for an MSVC build. Exit code 77 (skipped) without clang-cl.
clang_cl=$1
stand_ins=$2
source=$3
shift 3
if ! command -v "$clang_cl" >/dev/null 2>&1; then
  echo "$clang_cl not found: not checked"
  exit 77
fi
output=$("$clang_cl" --target=i686-pc-windows-msvc /std:c++17 /Zs /W4 /arch:AVX512 \
  -Xclang -target-feature -Xclang +avx512vbmi -Xclang -ffreestanding /EHsc -imsvc "$stand_ins" "$@" -- "$source" 2>&1)
status=$?
if [ -n "$output" ]; then printf '%s\n' "$output"; fi
if [ "$status" -ne 0 ] || [ -n "$output" ]; then
  echo "$source: not clean for the MSVC front end"
  exit 1
fi
echo "$source: compiles cleanly for the MSVC front end (i686-pc-windows-msvc, /W4)"
