#!/bin/sh
# Runs a Windows program of the windows-x86 build under wine.
#
#   sh wine-run.sh PREFIX PROGRAM [ARGUMENT...]  runs PROGRAM in the wine prefix PREFIX
#   sh wine-run.sh PREFIX --init                 creates PREFIX and waits until it is ready
#   sh wine-run.sh PREFIX --stop                 ends the wine programs and server of PREFIX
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
  echo "usage: sh $0 PREFIX PROGRAM [ARGUMENT...] | sh $0 PREFIX --init | sh $0 PREFIX --stop" >&2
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

if [ "$1" = --stop ]; then
  [ -d "$WINEPREFIX" ] && wineserver -k 2>/dev/null
  exit 0
fi

if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine-run: no wine prefix at $WINEPREFIX; build the target veldra_wine_prefix first" >&2
  exit 1
fi

# Runs a command with no descriptor of this script open: what it leaves
# running must not hold a test's output open, or ctest waits for it.
detached() {
  bash -c 'for fd in $(ls /proc/$$/fd); do [ "$fd" -gt 2 ] && eval "exec $fd>&-"; done; exec "$@"' \
    detached "$@" </dev/null >/dev/null 2>&1
}

# A wine server ends a few seconds after its last program, and a program that
# starts just then cannot connect ("a wine server seems to be running, but I
# cannot connect to it"). So the server is started here with a persistence
# that outlasts the gaps of a test run (when one runs already, this fails at
# once and changes nothing), and the wine services that stay with it are
# started detached, not by the first test program with its output. The lock
# keeps parallel programs from starting before the services run.
(
  flock 9
  if detached wineserver -p30; then
    detached wine wineboot
  fi
) 9>"$WINEPREFIX/.wine-run.lock"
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
