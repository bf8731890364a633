#!/usr/bin/env bash
# Builds the frame fuzz targets with clang's libFuzzer (address and undefined
# behaviour sanitizers) into build/fuzz/ and runs each one for a while.
#
#   fuzz/run.sh [seconds per target]     (default 30)
#   fuzz/run.sh --build-only             (builds the targets, runs none)
#
# Exits non-zero when a target finds a fault; the input that caused it is
# written to build/fuzz/artifacts/. The seeds in fuzz/corpus/<target>/ are
# read only: inputs found while running go to build/fuzz/corpus/<target>/.
set -euo pipefail

seconds="${1:-30}"
build_only=0
if [[ "${seconds}" == --build-only ]]; then build_only=1; fi
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="${root}/build/fuzz"
cxx="${CXX_FUZZ:-}"
if [[ -z "${cxx}" ]]; then
  for candidate in clang++-14 clang++; do
    if command -v "${candidate}" >/dev/null; then cxx="${candidate}"; break; fi
  done
fi
if [[ -z "${cxx}" ]]; then
  echo "fuzz/run.sh: clang++ not found" >&2
  exit 2
fi

service="${root}/core/services/service-veldra"
flags=(-std=c++20 -g -O1 -fno-omit-frame-pointer -fsanitize=fuzzer,address,undefined
       -fno-sanitize-recover=all
       -I"${root}/sdk/utils" -I"${root}/core" -I"${service}" -I"${root}/fuzz")
# The nearest-pixel scaler, for the target that drives a whole controller:
# with the sanitizers but without coverage, and optimised. frames_fuzz_camera
# fuzzes the scaler itself with coverage; in pulled_video_fuzzer scaling every
# usable frame to 1920 x 1080 would otherwise take most of the time and guide
# nothing the scaler's own fuzzing does not.
plain_flags=(-std=c++20 -g -O2 -fno-omit-frame-pointer -fsanitize=address,undefined
             -fno-sanitize-recover=all -I"${root}/sdk/utils" -I"${root}/core" -I"${service}")
targets=(frames_fuzz_camera frames_fuzz_pull pulled_video_fuzzer)

mkdir -p "${out}/obj" "${out}/artifacts"

# The code under test and the utility library, compiled once for both targets.
sources=("${service}/veldra_frames.cpp" "${service}/nv12_scale.cpp" "${service}/pair_rows.cpp" "${service}/video_frame_types.cpp"
         "${root}"/sdk/utils/*.cpp)
objects=()
pids=()
for source in "${sources[@]}"; do
  object="${out}/obj/$(basename "${source%.cpp}").o"
  objects+=("${object}")
  "${cxx}" "${flags[@]}" -c "${source}" -o "${object}" &
  pids+=($!)
done
# pulled_video_fuzzer drives a whole controller: the rest of the plug-in and
# its OS seams as well.
controller_sources=("${service}"/veldra_{service,provider,lifecycle,applet,job,relays,encoder}.cpp
                    "${service}"/veldra_{virtual_camera,push,pull}.cpp "${service}/veldra_sdk/veldra_sdk.cpp"
                    "${root}"/core/platform/{event,event_posix,module_thread_posix,native_library_posix,thread_name_posix}.cpp)
controller_objects=("${out}/obj/nv12_scale_plain.o")
"${cxx}" "${plain_flags[@]}" -c "${service}/nv12_scale.cpp" -o "${out}/obj/nv12_scale_plain.o" &
pids+=($!)
for source in "${controller_sources[@]}"; do
  object="${out}/obj/$(basename "${source%.cpp}").o"
  controller_objects+=("${object}")
  "${cxx}" "${flags[@]}" -c "${source}" -o "${object}" &
  pids+=($!)
done
for target in "${targets[@]}"; do
  "${cxx}" "${flags[@]}" -c "${root}/fuzz/${target}.cpp" -o "${out}/obj/${target}.o" &
  pids+=($!)
done
for pid in "${pids[@]}"; do wait "${pid}"; done
for target in "${targets[@]}"; do
  linked=("${objects[@]}")
  if [[ "${target}" == pulled_video_fuzzer ]]; then
    linked=("${controller_objects[@]}")
    for object in "${objects[@]}"; do
      [[ "$(basename "${object}")" == nv12_scale.o ]] || linked+=("${object}")
    done
  fi
  "${cxx}" "${flags[@]}" "${out}/obj/${target}.o" "${linked[@]}" -lyuv -lpthread -ldl \
    -o "${out}/${target}"
done
if [[ "${build_only}" == 1 ]]; then exit 0; fi

export ORVANE_LOG_PATH="${out}/logs"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}"

status=0
for target in "${targets[@]}"; do
  work="${out}/corpus/${target}"
  mkdir -p "${work}"
  echo "== ${target}: ${seconds} s"
  if ! "${out}/${target}" "${work}" "${root}/fuzz/corpus/${target}" \
      -max_total_time="${seconds}" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="${out}/artifacts/${target}-" 2>"${out}/${target}.log"; then
    echo "${target}: FAILED, see ${out}/${target}.log" >&2
    tail -n 40 "${out}/${target}.log" >&2
    status=1
  else
    grep -E "^(Done|stat::number_of_executed_units)" "${out}/${target}.log" || true
  fi
done
exit "${status}"
