#!/bin/sh
# Runs a Windows program of the windows-x86 build under wine.
#
#   sh wine-run.sh PREFIX PROGRAM [ARGUMENT...]  runs PROGRAM in the wine prefix PREFIX
#   sh wine-run.sh PREFIX --init                 creates PREFIX and waits until it is ready
#
# The prefix must exist before programs run in parallel: wine creates a
# missing one on first use, and several first uses at once race. The build
# creates it (target veldra_wine_prefix) before any test runs.
#
# No display is used, wine's own messages are off (VELDRA_WINEDEBUG, e.g.
# "err+module", turns some back on) and neither the crash debugger nor the
# Mono and Gecko installers are started: a crash is a plain non-zero exit.
set -u
if [ "$#" -lt 2 ]; then
  echo "usage: sh $0 PREFIX PROGRAM [ARGUMENT...] | sh $0 PREFIX --init" >&2
  exit 2
fi
WINEPREFIX=$1
shift
export WINEPREFIX
export WINEDEBUG="${VELDRA_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe,winemenubuilder.exe=d"
export WINEARCH=win32
unset DISPLAY WAYLAND_DISPLAY

if [ "$1" = --init ]; then
  if [ -f "$WINEPREFIX/system.reg" ]; then
    exit 0
  fi
  mkdir -p "$WINEPREFIX" || exit 1
  wineboot --init || { echo "wine-run: wineboot --init failed for $WINEPREFIX" >&2; exit 1; }
  # wineboot returns before the server has written the registry.
  wineserver -w
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine-run: $WINEPREFIX was not created" >&2
    exit 1
  fi
  exit 0
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run: no wine prefix at $WINEPREFIX; build the target veldra_wine_prefix first" >&2
  exit 1
fi

wine "$@"
status=$?
if [ "$status" -eq 53 ]; then
  # With WINEDEBUG=-all wine prints nothing when a DLL is missing.
  echo "wine-run: $1 exited with code 53: Windows could not find the program or a DLL it" \
       "imports. Every DLL of the build belongs in the folder of the executables" \
       "(CMAKE_RUNTIME_OUTPUT_DIRECTORY), a cloud library's beside it; run again with" \
       "VELDRA_WINEDEBUG=err+module to see which one is missing." >&2
fi
exit "$status"
