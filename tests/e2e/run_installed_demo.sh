#!/usr/bin/env bash
# The install layout a host integrator takes, and the demo running from it:
# `cmake --install` of the build into a fresh prefix must give
#   bin/veldra-host, plugins/<plug-in>, sdk/<utility library> and
#   sdk/<loopback cloud library>, include/service-veldra/<contract headers>;
# every run path in it is relative to its own file ($ORIGIN), so that the
# tree, moved elsewhere as a whole, runs a job with nothing but its own
# files: the host finds the plug-in and the SDK root beside itself.
#
#   run_installed_demo.sh BUILD_DIR WORK_DIR
set -uo pipefail
build=${1:?usage: run_installed_demo.sh BUILD_DIR WORK_DIR}
work=${2:?usage: run_installed_demo.sh BUILD_DIR WORK_DIR}

rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

if ! cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1; then
  cat "$work/install.log"
  exit 1
fi
for file in bin/veldra-host plugins/libservice-veldra.so sdk/libutils.so sdk/libsdk_veldra.so \
            include/service-veldra/service_interfaces.h include/service-veldra/host_interfaces.h \
            include/service-veldra/veldra_interfaces.h include/service-veldra/utils.h; do
  [[ -f $work/prefix/$file ]] || fail "missing $file"
done

# The contract headers stand on their own.
headers=("$work"/prefix/include/service-veldra/*.h)
printf '#include "%s"\n' "${headers[@]##*/}" >"$work/headers.cpp"
if ! "${CXX:-c++}" -std=c++20 -fsyntax-only -I "$work/prefix/include/service-veldra" "$work/headers.cpp" \
    >"$work/headers.log" 2>&1; then
  fail "the installed headers do not compile on their own:"
  cat "$work/headers.log"
fi

for file in bin/veldra-host plugins/libservice-veldra.so sdk/libutils.so sdk/libsdk_veldra.so; do
  paths=$(readelf -d "$work/prefix/$file" | sed -n 's/.*R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  IFS=: read -r -a entries <<<"$paths"
  for entry in "${entries[@]}"; do
    [[ $entry == '$ORIGIN'* ]] || fail "$file looks for libraries in '$entry'"
  done
done

mv "$work/prefix" "$work/moved"
env -u ORVANE_ROOT_PATH ORVANE_LOG_PATH= "$work/moved/bin/veldra-host" --seconds 1 --out "$work/out" \
    >"$work/host.log" 2>&1
status=$?

if [[ $status != 0 ]]; then
  fail "the installed demo exited with $status"
  tail -n 40 "$work/host.log"
fi
grep -q "loading plug-in '$work/moved/plugins/libservice-veldra.so'" "$work/host.log" ||
  fail "the installed host did not load the installed plug-in"
grep -q "ORVANE_ROOT_PATH=$work/moved/sdk" "$work/host.log" ||
  fail "the installed host did not take the installed SDK root"
shown=$(sed -n 's/^virtual_camera_frames=//p' "$work/out/summary.txt" 2>/dev/null)
((${shown:-0} > 0)) || fail "the installed demo showed no frame"

if ((failures > 0)); then
  echo "$failures check(s) failed; see $work"
  exit 1
fi
rm -rf "$work/out/virtual_camera.y4m"
echo "the installed demo ran a job: $shown frames shown"
