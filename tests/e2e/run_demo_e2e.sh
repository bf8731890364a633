#!/usr/bin/env bash
# End-to-end test of the demo job, with FFmpeg's tools as the judge.
#
#   run_demo_e2e.sh HOST WORK_DIR [FFMPEG FFPROBE]
#
# Three short jobs of veldra-host (the plug-in, the H.264 encoder and the
# loopback cloud library all real):
#   A  the moving test pattern, the virtual camera showing the pictures back
#      from the cloud: ffprobe reads virtual_camera.y4m as 1920x1080 with
#      seconds x fps frames less the drops the summary reports (within 2);
#      ffmpeg decodes pushed.h264 without an error into as many frames as the
#      encoder made; each frame of the Y4M equals the cloud's effect (both
#      chroma planes inverted, 255 - value) applied by ffmpeg to the frame it
#      decoded from pushed.h264: PSNR at least 60 dB in every frame (the two
#      H.264 decoders may round a few pixels apart, nothing more); the
#      summary's cross-checks against the plug-in's statistics all agree.
#   B  a still picture made by ffmpeg (SMPTE HD bars, 1920x1080 4:2:0) as
#      --input: the virtual camera shows the effect applied to it, through
#      the encoder: PSNR against ffmpeg's inverted picture at least 35 dB on
#      average and 30 dB in every frame, and below 20 dB against the picture
#      as it was (the effect is there).
#   C  --type 1 with bars at 1280x720: the virtual camera shows the camera
#      picture: at least 35 dB against ffmpeg's nearest-neighbour scaling of
#      it to 1920x1080 and below 20 dB against its inverted form.
# Plus the command line's refusals. Exits 77 (skipped) without ffmpeg.
set -uo pipefail

host=${1:?usage: run_demo_e2e.sh HOST WORK_DIR [FFMPEG FFPROBE]}
work=${2:?usage: run_demo_e2e.sh HOST WORK_DIR [FFMPEG FFPROBE]}
ffmpeg=${3:-}
ffprobe=${4:-}
[[ -z $ffmpeg || $ffmpeg == *NOTFOUND ]] && ffmpeg=$(command -v ffmpeg || true)
[[ -z $ffprobe || $ffprobe == *NOTFOUND ]] && ffprobe=$(command -v ffprobe || true)
if [[ -z $ffmpeg || -z $ffprobe ]]; then
  echo "SKIP: ffmpeg and ffprobe are needed (Debian package ffmpeg)"
  exit 77
fi

rm -rf "$work"
mkdir -p "$work"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; }

# summary VALUE of KEY in run folder DIR
summary() { sed -n "s/^$2=//p" "$1/summary.txt"; }

# Runs the host with its output in DIR/host.log; prints its exit status.
run_host() {
  local dir=$1; shift
  mkdir -p "$dir"
  ORVANE_LOG_PATH= "$host" --out "$dir" "$@" >"$dir/host.log" 2>&1
  echo $?
}

# psnr MAIN REFERENCE_INPUT_ARGS... FILTER: prints "average min" of ffmpeg's
# psnr filter comparing the Y4M MAIN with the reference after FILTER.
psnr() {
  local main=$1 filter=$2; shift 2
  "$ffmpeg" -hide_banner -nostats -i "$main" "$@" \
      -lavfi "[1:v]${filter}[ref];[0:v][ref]psnr" -f null - 2>&1 |
    sed -n 's/.*PSNR y:.* average:\([0-9.inf]*\) min:\([0-9.inf]*\).*/\1 \2/p' | tail -n 1
}

# at_least VALUE LIMIT / below VALUE LIMIT, where VALUE may be "inf".
at_least() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v == "inf" || (v != "" && v + 0 >= l + 0)) }'; }
below() { awk -v v="$1" -v l="$2" 'BEGIN { exit !(v != "inf" && v != "" && v + 0 < l + 0) }'; }

# frame_count_check DIR SECONDS FPS: the Y4M against the summary's figures.
frame_count_check() {
  local dir=$1 seconds=$2 fps=$3 probe width height frames shown dropped planned expected
  probe=$("$ffprobe" -v error -count_frames -select_streams v:0 \
      -show_entries stream=width,height,nb_read_frames -of csv=p=0 "$dir/virtual_camera.y4m")
  IFS=, read -r width height frames <<<"$probe"
  shown=$(summary "$dir" virtual_camera_frames)
  dropped=$(summary "$dir" dropped_total)
  planned=$((seconds * fps))
  expected=$((planned - dropped))
  if [[ $width != 1920 || $height != 1080 ]]; then
    fail "$dir: virtual_camera.y4m is ${width}x${height}, not 1920x1080"
  elif [[ $frames != "$shown" ]]; then
    fail "$dir: ffprobe counts $frames frames, the summary $shown"
  elif ((frames < expected - 2 || frames > expected + 2)); then
    fail "$dir: $frames frames, not $planned less $dropped drops (within 2)"
  elif ((dropped * 10 > planned)); then
    fail "$dir: $dropped of $planned frames dropped (more than 10 %)"
  else
    pass "$dir: 1920x1080, $frames frames = $planned - $dropped drops"
  fi
}

checks_agree() {
  local dir=$1
  if [[ $(summary "$dir" checks_failed) != 0 || $(summary "$dir" failures) != 0 ]]; then
    fail "$dir: the summary's checks or the run failed:"
    grep -E 'DIFFERS|failed' "$dir/host.log"
  else
    pass "$dir: $(summary "$dir" checks) cross-checks agree with the reported statistics"
  fi
}

# --- The command line refuses what it cannot use -------------------------
expect_refusal() {  # expect_refusal WHAT TEXT ARGS...
  local what=$1 text=$2; shift 2
  local out status
  out=$("$host" "$@" 2>&1)
  status=$?
  if [[ $status != 2 ]] || ! grep -q -- "$text" <<<"$out"; then
    fail "$what: exit $status, output: $out"
  else
    pass "$what refused"
  fi
}
printf 'hello\n' >"$work/not-a-y4m.y4m"
expect_refusal "an unknown option" "unknown option '--bogus'" --bogus
expect_refusal "--fps 0" "--fps" --fps 0
expect_refusal "--size 641x480" "--size" --size 641x480
expect_refusal "--type 3" "--type" --type 3
expect_refusal "a missing --input" "No such file" --input "$work/missing.y4m" --out "$work/refused"
expect_refusal "a --input that is not Y4M" "not a YUV4MPEG2 file" --input "$work/not-a-y4m.y4m" --out "$work/refused"
expect_refusal "--v4l2 on a device that is no video output" "V4L2" --v4l2 /dev/null --out "$work/refused"
if "$host" --help | grep -q -- '--type 0|1|2'; then pass "--help"; else fail "--help"; fi

# --- A: the test pattern, pictures back from the cloud ----------------------
a="$work/a"
status=$(run_host "$a" --seconds 3 --fps 30)
if [[ $status != 0 ]]; then
  fail "A: exit $status"; tail -n 40 "$a/host.log"
else
  frame_count_check "$a" 3 30
  checks_agree "$a"
  errors=$("$ffmpeg" -v error -i "$a/pushed.h264" -f null - 2>&1)
  decoded=$("$ffprobe" -v error -count_frames -select_streams v:0 -show_entries stream=codec_name,nb_read_frames \
      -of csv=p=0 "$a/pushed.h264")
  if [[ -n $errors || $decoded != "h264,$(summary "$a" encoded)" ]]; then
    fail "A: pushed.h264 decodes as '$decoded' (encoded $(summary "$a" encoded)) with: $errors"
  else
    pass "A: ffmpeg decodes pushed.h264 without an error: $decoded frames"
  fi
  if [[ $(stat -c %s "$a/pushed.h264") != "$(summary "$a" encoded_bytes)" ]]; then
    fail "A: pushed.h264 holds $(stat -c %s "$a/pushed.h264") bytes, the encoder made $(summary "$a" encoded_bytes)"
  fi
  # Every encoded frame came back and was shown, so the frames pair up.
  if [[ $(summary "$a" cloud_lost) != 0 || $(summary "$a" not_shown) != 0 ]]; then
    fail "A: frames lost after the encoder: the pictures cannot be paired"
  else
    read -r average minimum <<<"$(psnr "$a/virtual_camera.y4m" "lutyuv=u=255-val:v=255-val" \
        -framerate 30 -i "$a/pushed.h264")"
    if at_least "$minimum" 60; then
      pass "A: each frame is the pushed frame with its chroma inverted (PSNR average $average, min $minimum dB)"
    else
      fail "A: PSNR against the inverted pushed frames: average '$average', min '$minimum' dB (at least 60)"
    fi
  fi
  snapshot=$("$ffprobe" -v error -show_entries stream=codec_name,width,height -of csv=p=0 "$a/snapshot.png")
  [[ $snapshot == png,1920,1080 ]] && pass "A: snapshot.png is a 1920x1080 PNG" || fail "A: snapshot.png: '$snapshot'"
  if grep -q 'src="data:image/png;base64,' "$a/report.html" && (($(grep -c '<svg' "$a/report.html") >= 2)); then
    pass "A: report.html carries the snapshot and two charts"
  else
    fail "A: report.html lacks the snapshot or the charts"
  fi
fi

# --- B: a still picture through the whole job ---------------------------------
b="$work/b"
"$ffmpeg" -v error -f lavfi -i "smptehdbars=size=1920x1080:rate=15" -frames:v 1 -pix_fmt yuv420p -y "$work/bars1080.y4m"
status=$(run_host "$b" --seconds 2 --fps 15 --input "$work/bars1080.y4m")
if [[ $status != 0 ]]; then
  fail "B: exit $status"; tail -n 40 "$b/host.log"
else
  frame_count_check "$b" 2 15
  checks_agree "$b"
  read -r average minimum <<<"$(psnr "$b/virtual_camera.y4m" "lutyuv=u=255-val:v=255-val" -i "$work/bars1080.y4m")"
  read -r plain _ <<<"$(psnr "$b/virtual_camera.y4m" "null" -i "$work/bars1080.y4m")"
  if at_least "$average" 35 && at_least "$minimum" 30 && below "$plain" 20; then
    pass "B: the cloud's effect on the input: PSNR $average (min $minimum) dB; untouched input only $plain dB"
  else
    fail "B: PSNR against the inverted input $average (min $minimum), against the input $plain dB"
  fi
fi

# --- C: the virtual camera shows the camera --------------------------------------
c="$work/c"
"$ffmpeg" -v error -f lavfi -i "smptehdbars=size=1280x720:rate=15" -frames:v 1 -pix_fmt yuv420p -y "$work/bars720.y4m"
status=$(run_host "$c" --seconds 2 --fps 15 --type 1 --input "$work/bars720.y4m")
if [[ $status != 0 ]]; then
  fail "C: exit $status"; tail -n 40 "$c/host.log"
else
  frame_count_check "$c" 2 15
  checks_agree "$c"
  read -r average minimum <<<"$(psnr "$c/virtual_camera.y4m" "scale=1920:1080:flags=neighbor" -i "$work/bars720.y4m")"
  read -r inverted _ <<<"$(psnr "$c/virtual_camera.y4m" "scale=1920:1080:flags=neighbor,lutyuv=u=255-val:v=255-val" \
      -i "$work/bars720.y4m")"
  if at_least "$average" 35 && below "$inverted" 20; then
    pass "C: the camera picture: PSNR $average (min $minimum) dB; the cloud's picture only $inverted dB"
  else
    fail "C: PSNR against the camera picture $average (min $minimum), against the inverted $inverted dB"
  fi
fi

if ((failures > 0)); then
  echo "$failures check(s) failed; results kept in $work"
  exit 1
fi
# The Y4M files are large; the logs and summaries stay.
rm -f "$work"/*/virtual_camera.y4m
echo "all checks passed"
