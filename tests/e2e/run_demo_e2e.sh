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
# the results of run A untouched and nothing left of a rejected run.
# Exits 77 (skipped) without ffmpeg.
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
)
if [[ -f $a/summary.txt && -f $a/report.html ]]; then
  kept=$(cat "$a/summary.txt" "$a/report.html" "$a/pushed.h264" | md5sum)
  for row in "${rows[@]}"; do
    IFS='|' read -r what text option value <<<"$row"
    out_args=(--out "$a")
    [[ $option == --out ]] && out_args=()
    out=$(ORVANE_LOG_PATH= "$host" --seconds 1 "${out_args[@]}" "$option" "$value" 2>&1 >/dev/null)
    status=$?
    # One error line, naming the input, with no raw control character.
    if [[ $status != 2 || $(wc -l <<<"$out") != 1 || $out != "veldra-host: $text"* ]] ||
       LC_ALL=C grep -q '[[:cntrl:]]' <<<"$out"; then
      fail "bad input, $what: exit $status, output: $(cat -A <<<"$out")"
    elif [[ $(cat "$a/summary.txt" "$a/report.html" "$a/pushed.h264" | md5sum) != "$kept" ]]; then
      fail "bad input, $what: run A's results changed"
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

if ((failures > 0)); then
  echo "$failures check(s) failed; results kept in $work"
  exit 1
fi
# The Y4M files are large; the logs and summaries stay.
rm -f "$work"/*/virtual_camera.y4m
echo "all checks passed"
