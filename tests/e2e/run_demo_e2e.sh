#!/usr/bin/env bash
# End-to-end test of the demo job, with FFmpeg's tools as the judge.
#
#   run_demo_e2e.sh HOST WORK_DIR [FFMPEG FFPROBE [NO_EXPORT_SDK_ROOT]]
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
#   C  --type 1 with bars at 1280x720 and --fps 15000/1001: the camera runs
#      at that rate, the video configuration says 15/1; the virtual camera
#      shows the camera picture: at least 35 dB against ffmpeg's nearest-neighbour scaling of
#      it to 1920x1080 and below 20 dB against its inverted form.
#   D  an H.264 MP4 of 15 frames that ffmpeg makes from testsrc at
#      30000/1001 fps, as NV12 for 1 s: the job runs at the file's own rate
#      (the summary carries 30000/1001), the file plays again from its first
#      frame after its last, and the rate checks that have no complete window
#      say so instead of failing.
# Plus the command line's refusals, and a table of bad input, one row per
# class, each made here: exit 2, one line naming the input and the reason,
# the results of run A untouched and nothing left of a rejected run. Then
# the cases of a whole run, each with small inputs made here and short jobs:
# still pictures, a variable rate, a rotation, a --out of bytes that are no
# UTF-8, links planted among the results, a failed check, a file size limit
# (a full disk), a closed pipe, two runs on one --out, SIGINT and a second
# signal; each checks the exit status, the line that says why, run A's
# results and what is left in the folder.
# Exits 77 (skipped) without ffmpeg.
set -uo pipefail

host=${1:?usage: run_demo_e2e.sh HOST WORK_DIR [FFMPEG FFPROBE]}
work=${2:?usage: run_demo_e2e.sh HOST WORK_DIR [FFMPEG FFPROBE]}
ffmpeg=${3:-}
ffprobe=${4:-}
no_export_root=${5:-}
[[ -z $ffmpeg || $ffmpeg == *NOTFOUND ]] && ffmpeg=$(command -v ffmpeg || true)
[[ -z $ffprobe || $ffprobe == *NOTFOUND ]] && ffprobe=$(command -v ffprobe || true)
if [[ -z $ffmpeg || -z $ffprobe ]]; then
  echo "SKIP: ffmpeg and ffprobe are needed (Debian package ffmpeg)"
  exit 77
fi

# Absolute: some cases run in another folder.
host=$(cd "$(dirname "$host")" && pwd)/$(basename "$host")
rm -rf "$work"
mkdir -p "$work"
failures=0

# A hang fails within a minute, not at the test's overall time limit: a
# watchdog ends this script and every demo run still going when no check
# has been passed or failed for VELDRA_E2E_STEP_LIMIT seconds (60). Each
# check writes its name into the progress file.
progress="$work/.progress"
echo "the start" >"$progress"
step_limit=${VELDRA_E2E_STEP_LIMIT:-60}
script_pid=$$
(
  while sleep 2; do
    kill -0 "$script_pid" 2>/dev/null || exit 0
    age=$(($(date +%s) - $(stat -c %Y "$progress")))
    if ((age > step_limit)); then
      echo "FAIL: no check ended for $step_limit s; the last one before: $(cat "$progress")"
      kill -KILL "$script_pid" 2>/dev/null
      pkill -KILL -f -- "^$host( |\$)" 2>/dev/null
      exit 1
    fi
  done
) </dev/null &
watchdog=$!
trap 'kill "$watchdog" 2>/dev/null' EXIT

fail() { echo "FAIL: $*"; echo "$*" >"$progress"; failures=$((failures + 1)); }
pass() { echo "ok: $*"; echo "$*" >"$progress"; }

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
  # Frames the virtual camera took, less those its writer had no room for.
  shown=$(($(summary "$dir" virtual_camera_frames) - $(summary "$dir" output_dropped)))
  dropped=$(summary "$dir" dropped_total)
  planned=$(summary "$dir" planned_frames)
  [[ -n $seconds && -n $fps ]] && planned=$((seconds * fps))
  expected=$((planned - dropped - $(summary "$dir" output_dropped)))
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
expect_refusal "an unknown option" "unknown option '--bogus'" --bogus
expect_refusal "--fps 0" "--fps" --fps 0
expect_refusal "--size 641x480" "--size" --size 641x480
expect_refusal "--type 3" "--type" --type 3
expect_refusal "--fps 30000/0" "--fps" --fps 30000/0
expect_refusal "--fps 121/1" "--fps" --fps 121/1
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
  # The page: equal rates drawn dashed over each other, no camera path
  # series under --type 2, no mean of a counter, the writer's drops and the
  # hand-over in the header, and the files linked by name, itself included.
  page=$a/report.html
  if grep -q 'stroke-dasharray=' "$page" && grep -q 'Not reported in this job: .*camera path (41)' "$page" &&
     ! grep -q '>camera path (41)</text>' "$page" &&
     grep -q '<tr><td>15</td><td>[^<]*</td><td>[0-9]*</td><td>[0-9]*</td><td>-</td><td>-</td>' "$page" &&
     grep -q "virtual camera's writer" "$page" && grep -q '>hand-over<' "$page" &&
     grep -q '<a href="report.html">' "$page" && grep -q '<a href="summary.txt">' "$page" &&
     ! sed -n '/<h2>Files/,$p' "$page" | grep -q "$work"; then
    pass "A: report.html: dashed equal rates, no empty camera path series, no mean of a counter, files linked"
  else
    fail "A: report.html misses one of its parts"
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
status=$(run_host "$c" --seconds 2 --fps 15000/1001 --type 1 --input "$work/bars720.y4m")
if [[ $status != 0 ]]; then
  fail "C: exit $status"; tail -n 40 "$c/host.log"
else
  if [[ $(summary "$c" fps_num)/$(summary "$c" fps_den) == 15000/1001 ]] &&
     grep -q 'video config source: .* 15/1 fps (the camera.s 15000/1001)' "$c/host.log"; then
    pass "C: --fps 15000/1001 runs the camera at that rate and configures 15/1"
  else
    fail "C: --fps 15000/1001 gave $(summary "$c" fps_num)/$(summary "$c" fps_den): $(grep 'video config' "$c/host.log")"
  fi
  frame_count_check "$c" "" ""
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

# --- D: an H.264 MP4 at 29.97 fps, for 1 s -----------------------------------
d="$work/d"
# Half a second (15 frames), so that the 1 s job plays it in a loop.
"$ffmpeg" -v error -f lavfi -i "testsrc=size=640x360:rate=30000/1001" -frames:v 15 -c:v libx264 -pix_fmt yuv420p \
    -y "$work/testsrc.mp4"
status=$(run_host "$d" --seconds 1 --format nv12 --input "$work/testsrc.mp4")
if [[ $status != 0 ]]; then
  fail "D: exit $status"; tail -n 40 "$d/host.log"
else
  if [[ $(summary "$d" fps_num)/$(summary "$d" fps_den) == 30000/1001 ]] &&
     grep -q '^job .* 30000/1001 fps (29.970), file testsrc.mp4 (h264 yuv420p 640x360, as nv12)' "$d/host.log"; then
    pass "D: the job ran at the MP4's own rate, 30000/1001, its pictures turned into NV12"
  else
    fail "D: rate $(summary "$d" fps_num)/$(summary "$d" fps_den): $(grep '^job ' "$d/host.log")"
  fi
  frame_count_check "$d" "" ""
  checks_agree "$d"
  # The loop: the virtual camera's frame 15 (after the last of the file) is
  # the cloud's picture of the file's first frame again, not of its last.
  frame15=$("$ffmpeg" -hide_banner -nostats -i "$d/virtual_camera.y4m" -i "$work/testsrc.mp4" -lavfi \
      "[0:v]select='eq(n\,15)'[a];[1:v]select='eq(n\,0)',scale=1920:1080:flags=neighbor,lutyuv=u=255-val:v=255-val[b];[a][b]psnr" \
      -f null - 2>&1 | sed -n 's/.*PSNR y:.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
  frame14=$("$ffmpeg" -hide_banner -nostats -i "$d/virtual_camera.y4m" -i "$work/testsrc.mp4" -lavfi \
      "[0:v]select='eq(n\,15)'[a];[1:v]select='eq(n\,14)',scale=1920:1080:flags=neighbor,lutyuv=u=255-val:v=255-val[b];[a][b]psnr" \
      -f null - 2>&1 | sed -n 's/.*PSNR y:.* average:\([0-9.inf]*\).*/\1/p' | tail -n 1)
  if [[ $(summary "$d" dropped_total) != 0 || $(summary "$d" output_dropped) != 0 ]]; then
    pass "D: the loop is not compared: a dropped frame shifts the pictures"
  elif at_least "$frame15" 25 && below "$frame14" "$frame15"; then
    pass "D: after its last frame the file plays again from its first (PSNR $frame15 dB against it, $frame14 against the last)"
  else
    fail "D: frame 15 against the file's first frame $frame15 dB, against its last $frame14 dB"
  fi
  if (($(summary "$d" checks_not_applicable) >= 1)) && grep -q 'n/a .*not applicable: no complete rate window' "$d/host.log"; then
    pass "D: $(summary "$d" checks_not_applicable) rate checks without a complete window say not applicable"
  else
    fail "D: no rate check said not applicable in a 1 s job"
  fi
  if grep -q 'No frames per second: a rate needs a whole one-second window' "$d/report.html"; then
    pass "D: a 1 s job's page says why it has no rate chart"
  else
    fail "D: a 1 s job's page draws an empty rate chart"
  fi
fi

# --- Bad input: refused before anything is written ------------------------------
# Each row: what, the text the one line must hold, and the arguments. Every
# row runs with --out "$a" unless it names its own --out, so that run A's
# results show whether anything was touched.
bad="$work/bad"
mkdir -p "$bad/folder.y4m" "$bad/empty-sdk"
mkfifo "$bad/fifo.y4m"
printf 'hello\n' >"$bad/text.mp4"
printf 'YUV4MPEG2 W16 H16 F30:1 C420jpeg' >"$bad/no-newline.y4m"
{ printf 'YUV4MPEG2 W16 H16 F30:1 C420jpeg\nFRAME\n'; head -c 384 /dev/zero; printf 'FRAME\n'; head -c 100 /dev/zero; } \
  >"$bad/cut-short.y4m"
{ printf 'YUV4MPEG2 W16 H16 F30:1 C420jpeg\nFRAME\n'; head -c 384 /dev/zero; printf 'FRAXE\n'; head -c 384 /dev/zero; } \
  >"$bad/bad-frame-header.y4m"
{ printf 'YUV4MPEG2 W17 H16 F30:1 C420jpeg\nFRAME\n'; head -c 416 /dev/zero; } >"$bad/odd.y4m"
{ printf 'YUV4MPEG2 W4098 H16 F30:1 C420jpeg\nFRAME\n'; head -c 98352 /dev/zero; } >"$bad/too-wide.y4m"
{ printf 'YUV4MPEG2 W16 H16 F240:1 C420jpeg\nFRAME\n'; head -c 384 /dev/zero; } >"$bad/too-fast.y4m"
"$ffmpeg" -v error -f lavfi -i "sine=duration=1" -y "$bad/audio-only.m4a"
# An MP4 cut short, and one with its pictures overwritten in part.
head -c 2000 "$work/testsrc.mp4" >"$bad/broken.mp4"
cp "$work/testsrc.mp4" "$bad/garbled.mp4"
yes 'garbage in the pictures' | head -c 3000 |
  dd of="$bad/garbled.mp4" bs=1 seek=$(($(stat -c %s "$bad/garbled.mp4") / 3)) conv=notrunc status=none
escape_name=$'esc\e[31mred\r.y4m'
printf 'junk' >"$bad/$escape_name"
printf 'x\n' >"$bad/not-a-library.so"
: >"$bad/a-file"
# Y4M headers whose rate or size FFmpeg would replace by a default (two
# frames each: a video, not a still picture).
y4m2() { { printf 'YUV4MPEG2 %s C420jpeg\n' "$1"; for _ in 1 2; do printf 'FRAME\n'; head -c 384 /dev/zero; done; } >"$2"; }
y4m2 'W16 H16 F0:1' "$bad/rate-0-1.y4m"
y4m2 'W16 H16 F30:0' "$bad/rate-30-0.y4m"
y4m2 'W16 H16 F1:4294967295' "$bad/rate-tiny.y4m"
y4m2 'W16 H16' "$bad/no-rate.y4m"
y4m2 'W0 H16 F30:1' "$bad/width-0.y4m"
y4m2 'W-16 H16 F30:1' "$bad/width-negative.y4m"
y4m2 'W2147483648 H16 F30:1' "$bad/width-2-31.y4m"
# A bare H.264 stream without timing (the demo's own pushed.h264), one whose
# size changes at frame 6, and an MP4 whose fourth picture is damaged in a
# way FFmpeg's decoder hides unless told to explode.
cp "$a/pushed.h264" "$bad/no-timing.h264" 2>/dev/null
"$ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 5 -c:v libx264 -f h264 -y "$bad/big.h264"
"$ffmpeg" -v error -f lavfi -i testsrc=size=160x120:rate=10 -frames:v 10 -c:v libx264 -f h264 -y "$bad/small.h264"
cat "$bad/big.h264" "$bad/small.h264" >"$bad/size-change.h264"
"$ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=10 -frames:v 10 -c:v libx264 -bf 0 -y "$bad/clean.mp4"
read -r size pos < <("$ffprobe" -v error -select_streams v -show_entries packet=size,pos -of csv=p=0 "$bad/clean.mp4" |
  sed -n 4p | tr , ' ')
cp "$bad/clean.mp4" "$bad/hidden-damage.mp4"
# The middle third of the fourth packet's bytes, each changed.
head -c $((pos + size / 3)) "$bad/clean.mp4" >"$bad/hidden-damage.mp4"
tail -c +$((pos + size / 3 + 1)) "$bad/clean.mp4" | head -c $((size / 3)) | tr '\000-\377' '\125-\377\000-\124' \
  >>"$bad/hidden-damage.mp4"
tail -c +$((pos + 2 * (size / 3) + 1)) "$bad/clean.mp4" >>"$bad/hidden-damage.mp4"
# Names that FFmpeg would take as protocols: the file named file:good.mp4 is
# no video (good.mp4 is), pipe:0 does not exist (standard input is a video).
mkdir -p "$bad/names"
cp "$work/testsrc.mp4" "$bad/names/good.mp4"
printf 'not a video\n' >"$bad/names/file:good.mp4"
# A result of run A under another name.
ln -f "$a/summary.txt" "$bad/linked-summary.txt" 2>/dev/null
rows=(
  "a FIFO|--input '$bad/fifo.y4m': is a FIFO, not a regular file|--input|$bad/fifo.y4m"
  "a folder|--input '$bad/folder.y4m': is a folder|--input|$bad/folder.y4m"
  "a device|--input '/dev/zero': is a device|--input|/dev/zero"
  "a missing file|--input '$bad/missing.mp4': No such file|--input|$bad/missing.mp4"
  "a file that is no video|--input '$bad/text.mp4': cannot be read as a video file|--input|$bad/text.mp4"
  "a header without its newline|--input '$bad/no-newline.y4m': cannot be read|--input|$bad/no-newline.y4m"
  "a last frame cut short|--input '$bad/cut-short.y4m': frame 2 is cut short|--input|$bad/cut-short.y4m"
  "a damaged frame header|--input '$bad/bad-frame-header.y4m': frame 2 has no frame header|--input|$bad/bad-frame-header.y4m"
  "an odd size|--input '$bad/odd.y4m': its size 17x16 is odd|--input|$bad/odd.y4m"
  "a size above the caps|--input '$bad/too-wide.y4m': its size 4098x16 is outside|--input|$bad/too-wide.y4m"
  "a rate above 120|--input '$bad/too-fast.y4m': its frame rate 240/1 is outside|--input|$bad/too-fast.y4m"
  "no video stream|--input '$bad/audio-only.m4a': has no video stream|--input|$bad/audio-only.m4a"
  "an MP4 cut short|--input '$bad/broken.mp4': |--input|$bad/broken.mp4"
  "an MP4 whose pictures cannot be decoded|--input '$bad/garbled.mp4': frame |--input|$bad/garbled.mp4"
  "control characters in a name|--input '$bad/esc\\x1b[31mred\\x0d.y4m': |--input|$bad/$escape_name"
  "--out naming a file|--out '$bad/a-file': it is not a folder|--out|$bad/a-file"
  "--out under a file|--out '$bad/a-file/sub': '$bad/a-file' is not a folder|--out|$bad/a-file/sub"
  "--plugin that is no library|--plugin '$bad/not-a-library.so': will not load: cannot load|--plugin|$bad/not-a-library.so"
  "--plugin missing|--plugin '$bad/missing.so': not found|--plugin|$bad/missing.so"
  "--sdk-root without the cloud library|--sdk-root '$bad/empty-sdk': no usable cloud library: cannot load '$bad/empty-sdk/libsdk_veldra.so': |--sdk-root|$bad/empty-sdk"
  "--v4l2 on a device that is no video output|--v4l2 '/dev/null': V4L2 device: |--v4l2|/dev/null"
  "a Y4M rate F0:1|--input '$bad/rate-0-1.y4m': it names no frame rate (its Y4M header says F0:1): give --fps|--input|$bad/rate-0-1.y4m"
  "a Y4M rate F30:0|--input '$bad/rate-30-0.y4m': it names no frame rate (its Y4M header says F30:0): give --fps|--input|$bad/rate-30-0.y4m"
  "a Y4M rate F1:4294967295|--input '$bad/rate-tiny.y4m': its frame rate 1/4294967295 is outside 1 to 120|--input|$bad/rate-tiny.y4m"
  "a Y4M header without a rate|--input '$bad/no-rate.y4m': it names no frame rate (its Y4M header has no F)|--input|$bad/no-rate.y4m"
  "a zero width|--input '$bad/width-0.y4m': its size 0x16 is outside 16x16 to 4096x4096|--input|$bad/width-0.y4m"
  "a negative width|--input '$bad/width-negative.y4m': its size -16x16 is outside|--input|$bad/width-negative.y4m"
  "a width of 2^31|--input '$bad/width-2-31.y4m': its size 2147483648x16 is outside|--input|$bad/width-2-31.y4m"
  "raw H.264 without timing|--input '$bad/no-timing.h264': it names no frame rate (its h264 stream carries no timing): give --fps|--input|$bad/no-timing.h264"
  "a size change at frame 6|--input '$bad/size-change.h264': frame 6 is 160x120 where the frames before are 320x240|--input|$bad/size-change.h264"
  "damage FFmpeg would hide|--input '$bad/hidden-damage.mp4': frame 4 cannot be decoded|--input|$bad/hidden-damage.mp4"
  "a file named file:good.mp4|--input 'file:good.mp4': cannot be read as a video file|--input|file:good.mp4"
  "a file named pipe:0|--input 'pipe:0': No such file or directory|--input|pipe:0"
  "--input one of the results|--input '$a/virtual_camera.y4m': it is virtual_camera.y4m in --out, which this run would replace|--input|$a/virtual_camera.y4m"
  "--input a link to a result|--input '$bad/linked-summary.txt': it is summary.txt in --out|--input|$bad/linked-summary.txt"
  "a library without CreateVeldraInstance|--sdk-root '$no_export_root': libsdk_veldra.so is not a cloud library: it has no CreateVeldraInstance|--sdk-root|$no_export_root"
  "an unwritable log folder|ORVANE_LOG_PATH '$bad/a-file/logs': '$bad/a-file' is not a folder|--seconds|1|ORVANE_LOG_PATH=$bad/a-file/logs"
)
# What is in a results folder: each name with its inode, size and time, so
# that a file replaced, changed or added shows; the marked results of a
# failed or interrupted run and the lock file are left out (the cases below
# check those themselves).
folder_state() { (cd "$1" && find . -mindepth 1 -path ./host.log -prune -o -path './*.failed*' -prune -o \
    -path './*.interrupted*' -prune -o -path ./.veldra-host.lock -prune -o -path ./a.case.log -prune -o -print0 |
    sort -z | xargs -0 stat -c '%n %i %s %Y'); }
# The results of run A stay as they were: $kept is taken before each case.
check_kept() {  # check_kept WHAT
  if [[ $(folder_state "$a") != "$kept" ]]; then
    fail "$1: run A's folder changed:"
    diff <(echo "$kept") <(folder_state "$a") | head -n 10
    return 1
  fi
}

if [[ -f $a/summary.txt && -f $a/report.html ]]; then
  kept=$(folder_state "$a")
  for row in "${rows[@]}"; do
    IFS='|' read -r what text option value env_setting <<<"$row"
    out_args=(--out "$a")
    [[ $option == --out ]] && out_args=()
    environment=(ORVANE_LOG_PATH=)
    [[ -n $env_setting ]] && environment=("$env_setting")
    out=$(cd "$bad/names" && env "${environment[@]}" "$host" --seconds 1 "${out_args[@]}" "$option" "$value" 2>&1 \
        >/dev/null <"$bad/names/good.mp4")
    status=$?
    # One error line, naming the input, with no raw control character.
    if [[ $status != 2 || $(wc -l <<<"$out") != 1 || $out != "veldra-host: $text"* ]] ||
       LC_ALL=C grep -q '[[:cntrl:]]' <<<"$out"; then
      fail "bad input, $what: exit $status, output: $(cat -A <<<"$out")"
    elif ! check_kept "bad input, $what"; then
      :
    else
      pass "bad input, $what: exit 2, '$out'"
    fi
  done
  # A rejected run into a new folder leaves no folder behind.
  ORVANE_LOG_PATH= "$host" --seconds 1 --out "$bad/new/results" --input "$bad/fifo.y4m" >/dev/null 2>&1
  [[ -e $bad/new ]] && fail "bad input: a rejected run left $bad/new behind" || pass "bad input: a rejected run leaves nothing"
else
  fail "bad input: run A left no results to keep"
fi

# --- Whole runs ------------------------------------------------------------
cases="$work/cases"
mkdir -p "$cases"

# listed LOG: the paths the console lists under "files".
listed() { sed -n '/^files/,/^host: done/p' "$1" | sed -n 's/^  [a-z ]\{15\} \(\/[^ ]*\).*/\1/p'; }
# only_listed LOG DIR WHAT: every listed file exists, and no temporary name
# is left in DIR.
only_listed() {
  local log=$1 dir=$2 what=$3 path ok=0
  while IFS= read -r path; do
    path=$(printf '%b' "$path")  # the console shows bytes of no UTF-8 as \xNN
    [[ -e $path ]] || { fail "$what: the console lists $path, which does not exist"; ok=1; }
  done < <(listed "$log")
  if compgen -G "$dir/.*.part" >/dev/null; then
    fail "$what: temporary files left: $(ls -a "$dir" | grep part)"; ok=1
  fi
  return $ok
}
# run_case DIR ARGS...: a run into DIR; its output in DIR.log, its status echoed.
run_case() {
  local dir=$1; shift
  ORVANE_LOG_PATH= "$host" --out "$dir" "$@" >"$dir.log" 2>&1
  echo $?
}
expect_ok() {  # expect_ok WHAT DIR STATUS: exit 0, status=ok, a whole Y4M
  local what=$1 dir=$2 status=$3
  if [[ $status != 0 || $(summary "$dir" status) != ok ]]; then
    fail "$what: exit $status, status '$(summary "$dir" status 2>/dev/null)'"; grep 'veldra-host:' "$dir.log"
    return 1
  fi
  only_listed "$dir.log" "$dir" "$what"
}

# Still pictures: one JPEG with a name that looks like a pattern, and the
# cover art of an audio file, into a --out whose name is no UTF-8.
"$ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=1 -frames:v 1 -y "$cases/one.jpg"
cp "$cases/one.jpg" "$cases/still_%03d.jpg"
"$ffmpeg" -v error -f lavfi -i sine=duration=1 -i "$cases/one.jpg" -map 0 -map 1 -c:v mjpeg \
    -disposition:v attached_pic -y "$cases/cover.mp3"
d="$cases/still"
status=$(run_case "$d" --seconds 1 --fps 10 --input "$cases/still_%03d.jpg")
if expect_ok "a single JPEG named still_%03d.jpg" "$d" "$status" &&
   [[ $(summary "$d" pacing) == "a still picture"* && $(summary "$d" y4m_frames) -gt 0 ]]; then
  pass "a single JPEG named still_%03d.jpg is held as a still camera: $(summary "$d" y4m_frames) frames"
else
  fail "a single JPEG: pacing '$(summary "$d" pacing)'"
fi
d="$cases/o"$'\377'
status=$(run_case "$d" --seconds 1 --fps 10 --input "$cases/cover.mp3")
if expect_ok "the cover art of an audio file" "$d" "$status" && [[ $(summary "$d" pacing) == "a still picture"* ]] &&
   [[ -f $d/logs/orvane_sdk.log && -f $d/virtual_camera.y4m ]] && ! compgen -G "$cases/o"$'\xef\xbf\xbd'* >/dev/null &&
   grep -q "results go to '$cases/o\\\\xff'" "$d.log"; then
  pass "cover art is a still camera; --out \$'o\\377' holds the results and the logs, shown as o\\xff"
else
  fail "cover art into --out \$'o\\377': $(ls -d "$cases"/o* | cat -A | tr '\n' ' ')"; grep 'results go' "$d.log"
fi

# A variable rate: 5 frames in the first second, 30 in the next; a second
# of it is 5 frames, not 30.
"$ffmpeg" -v error -f lavfi -i testsrc=size=320x240:rate=30 -frames:v 35 \
    -vf "setpts='if(lt(N,5),N/5/TB,(1+(N-5)/30)/TB)'" -fps_mode passthrough -c:v libx264 -y "$cases/vfr.mkv"
d="$cases/vfr"
status=$(run_case "$d" --seconds 1 --input "$cases/vfr.mkv")
if expect_ok "a variable rate" "$d" "$status" && [[ $(summary "$d" pacing) == "its timestamps"* &&
     $(summary "$d" planned_frames) == 5 ]]; then
  pass "a variable-rate MKV is paced by its timestamps: 5 frames in its first second"
else
  fail "a variable rate: pacing '$(summary "$d" pacing)', $(summary "$d" planned_frames) frames planned"
fi

# A 90-degree display matrix is applied: the camera picture (--type 1) is
# the one FFmpeg turns, scaled.
"$ffmpeg" -v error -i "$bad/clean.mp4" -c copy -metadata:s:v:0 rotate=90 -y "$cases/rotated.mp4"
d="$cases/rotated"
status=$(run_case "$d" --seconds 1 --type 1 --input "$cases/rotated.mp4")
if expect_ok "a rotation" "$d" "$status" && grep -q "^host: --input: its pictures are turned 270 degrees" "$d.log" &&
   grep -q '(h264 yuv444p 240x320' "$d.log"; then
  read -r average _ <<<"$(psnr "$d/virtual_camera.y4m" "scale=1920:1080:flags=neighbor" -i "$cases/rotated.mp4")"
  if at_least "$average" 25; then
    pass "a 90-degree display matrix turns the camera's pictures as FFmpeg does (PSNR $average dB)"
  else
    fail "a rotation: PSNR against FFmpeg's turned picture $average dB"
  fi
else
  fail "a rotation: $(grep -E 'input|^job' "$d.log" | head -n 3)"
fi

# Links planted at a result's name and at a temporary name are replaced,
# never followed; the rate 4294967295/4294967295 is 1/1.
d="$cases/links"
mkdir -p "$d"
printf 'victim\n' >"$cases/victim-a"
printf 'victim\n' >"$cases/victim-b"
ln -s "$cases/victim-a" "$d/pushed.h264"
ln -s "$cases/victim-b" "$d/.virtual_camera.y4m.part"
status=$(run_case "$d" --seconds 2 --fps 4294967295/4294967295)
if expect_ok "links among the results" "$d" "$status" && [[ $(cat "$cases/victim-a" "$cases/victim-b") == $'victim\nvictim' ]] &&
   [[ ! -L $d/pushed.h264 && -f $d/pushed.h264 && $(summary "$d" fps_num)/$(summary "$d" fps_den) == 1/1 ]]; then
  pass "links at result names are replaced, not followed; --fps 4294967295/4294967295 runs at 1/1"
else
  fail "links: $(ls -l "$d" | tr '\n' ' '), rate $(summary "$d" fps_num)/$(summary "$d" fps_den)"
fi

# A closed pipe on standard output does not end the job.
d="$cases/pipe"
ORVANE_LOG_PATH= "$host" --out "$d" --seconds 1 --fps 10 2>"$d.log" | head -n 3 >/dev/null
status=${PIPESTATUS[0]}
if [[ $status == 0 && $(summary "$d" status) == ok && -f $d/virtual_camera.y4m ]]; then
  pass "| head -n 3: the job ran to its end, exit 0"
else
  fail "| head -n 3: exit $status, status '$(summary "$d" status)'"
fi

# Runs that fail or are interrupted go into run A's folder: its results stay.
# failed_case WHAT STATUS MARK LINE: the exit status, the line, the marked
# summary, run A's results and the listed files.
marked_case() {
  local what=$1 status=$2 expected=$3 mark=$4 line=$5 log=$a.case.log
  if [[ $status != "$expected" ]] || ! grep -qF -- "$line" "$log"; then
    fail "$what: exit $status (not $expected) or no line '$line':"; grep 'veldra-host:' "$log" | head -n 5
  elif [[ $(sed -n 's/^status=//p' "$a/summary.$mark.txt" 2>/dev/null) != "$mark" ]]; then
    fail "$what: no summary.$mark.txt saying status=$mark"
  elif check_kept "$what" && only_listed "$log" "$a" "$what"; then
    pass "$what: exit $status, '$line', its results named *.$mark.*, run A's kept"
  fi
}
kept=$(folder_state "$a")

# A failed check fails the run and is named.
VELDRA_LOOPBACK_FAULT=record-short ORVANE_LOG_PATH= "$host" --out "$a" --seconds 1 --fps 10 >"$a.case.log" 2>&1
status=$?
marked_case "a failed check" "$status" 1 failed "veldra-host: failed: check pushed.h264 against the encoder's bytes differs"
grep -q 'removed *pushed.h264: not whole' "$a.case.log" || fail "a failed check: the pushed stream, not whole, is not said to be removed"

# A file size limit (as a full disk): the virtual camera's file cannot be
# written; with a tighter one neither can the report.
(ulimit -f 2048; ORVANE_LOG_PATH= exec "$host" --out "$a" --seconds 1 --fps 10 >"$a.case.log" 2>&1)
status=$?
marked_case "a full disk" "$status" 1 failed "veldra-host: failed: virtual camera: writing virtual_camera.y4m failed: File too large"
compgen -G "$a/virtual_camera.failed.y4m" >/dev/null && fail "a full disk: the cut virtual camera file was kept"
(ulimit -f 16; ORVANE_LOG_PATH= exec "$host" --out "$a" --seconds 1 --fps 10 >"$a.case.log" 2>&1)
status=$?
if [[ $status == 1 ]] && grep -q 'veldra-host: failed: report.html: File too large' "$a.case.log" &&
   ! grep -q '^  report ' "$a.case.log" && check_kept "a fuller disk" && only_listed "$a.case.log" "$a" "a fuller disk"; then
  pass "a fuller disk: exit 1, the report that could not be written is not listed"
else
  fail "a fuller disk: exit $status"; grep -E 'veldra-host:|^  [a-z]' "$a.case.log" | head
fi

# Two runs on one --out: the second is refused and names the first, which a
# SIGINT then ends as a host would.
set -m
ORVANE_LOG_PATH= "$host" --out "$a" --seconds 30 --fps 1 >"$a.case.log" 2>&1 &
first=$!
for _ in $(seq 600); do grep -q '^job: started' "$a.case.log" && break; sleep 0.1; done
out=$(ORVANE_LOG_PATH= "$host" --out "$a" --seconds 1 2>&1 >/dev/null)
second=$?
if [[ $second == 2 && $out == "veldra-host: --out '$a': in use by veldra-host pid $first, since "*": wait for it to end, or choose another --out" ]]; then
  pass "a second run on one --out: exit 2, '$out'"
else
  fail "a second run on one --out: exit $second, '$out'"
fi
kill -INT "$first"
wait "$first"
status=$?
marked_case "SIGINT in the middle of a job" "$status" 130 interrupted "host: SIGINT: ending the job"
frames=$(sed -n 's/^y4m_frames=//p' "$a/summary.interrupted.txt")
probed=$("$ffprobe" -v error -count_frames -select_streams v:0 -show_entries stream=nb_read_frames -of csv=p=0 \
    "$a/virtual_camera.interrupted.y4m" 2>/dev/null)
bytes=$(stat -c %s "$a/virtual_camera.interrupted.y4m" 2>/dev/null)
header=$(head -n 1 "$a/virtual_camera.interrupted.y4m" | wc -c)
if grep -q '^controller: EndJob -> 0' "$a.case.log" && grep -q '^controller: released' "$a.case.log" &&
   grep -q '^host: camera stopped (SIGINT)' "$a.case.log" && grep -q 'Interrupted by SIGINT' "$a/report.interrupted.html" &&
   [[ -n $frames && ($frames == 0 || $probed == "$frames") &&
      $bytes == $((header + frames * (6 + 1920 * 1080 * 3 / 2))) ]]; then
  pass "SIGINT: camera stopped, EndJob, Release; the Y4M holds $frames whole frames"
else
  fail "SIGINT: frames '$frames', ffprobe '$probed', $bytes bytes"; grep -E 'camera stopped|EndJob|released' "$a.case.log"
fi

# A second signal ends the run at once, its unfinished files removed: the
# job's end is held (the loopback cloud waits on a FIFO) while it comes.
mkfifo "$cases/hold-end"
before=$(cd "$a" && ls -A | sort)
VELDRA_LOOPBACK_HOLD_END="$cases/hold-end" ORVANE_LOG_PATH= "$host" --out "$a" --seconds 30 --fps 1 \
    >"$a.case.log" 2>&1 &
first=$!
for _ in $(seq 600); do grep -q '^job: started' "$a.case.log" && break; sleep 0.1; done
kill -INT "$first"
for _ in $(seq 600); do grep -q '^host: SIGINT: ending the job' "$a.case.log" && break; sleep 0.1; done
kill -TERM "$first"
wait "$first"
status=$?
set +m
if [[ $status == 143 ]] && grep -q 'veldra-host: SIGTERM again: ended at once' "$a.case.log" &&
   [[ $(cd "$a" && ls -A | sort) == "$before" ]] && check_kept "a second signal"; then
  pass "a second signal: exit 143 at once, nothing of the run left, run A's results kept"
else
  fail "a second signal: exit $status; left: $(cd "$a" && ls -A | tr '\n' ' ')"
fi
rm -f "$cases/hold-end"

if ((failures > 0)); then
  echo "$failures check(s) failed; results kept in $work"
  exit 1
fi
# The Y4M files are large; the logs and summaries stay.
find "$work" -name '*.y4m' -size +1M -delete
echo "all checks passed"
