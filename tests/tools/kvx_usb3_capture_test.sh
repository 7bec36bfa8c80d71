#!/usr/bin/env bash
# kvx captures pictures and records sound from a simulated KVX-P13
# (sim/scenarios/kvx-p13.json: 1080p RGB and a 1000/1500 Hz tone on the HDMI
# input, 720p 4:2:2 on the DisplayPort input), and real readers accept what
# it writes: netpbm and djpeg the pictures, soxi and sox the WAV file.
#   kvx_usb3_capture_test.sh KVX OUTDIR SCENARIO
set -euo pipefail
kvx=$1 out=$2
export VKVX_SIMULATION=$3
rm -rf "$out" && mkdir -p "$out/ppm" "$out/jpeg"
fail() { echo "FAIL: $*" >&2; exit 1; }

# Frames of 16-bit samples are saved as 8-bit pictures; nothing on standard
# error when it is not a terminal (no progress line).
"$kvx" capture 0 --frames 3 --save "$out/ppm" --format ppm >"$out/capture.txt" 2>"$out/capture.err" ||
  fail "capture: $(cat "$out/capture.txt" "$out/capture.err")"
grep -q '3 frames of 1920x1080' "$out/capture.txt" || fail "capture: $(cat "$out/capture.txt")"
[ ! -s "$out/capture.err" ] || fail "capture wrote to standard error: $(cat "$out/capture.err")"
for f in "$out"/ppm/frame_0000{0,1,2}.ppm; do
  info=$(pnmfile "$f")
  [[ "$info" == *"PPM raw, 1920 by 1080  maxval 255"* ]] || fail "$f: $info"
done
# The first colour bar is white, the sixth red (the test pattern's order:
# white, yellow, cyan, green, magenta, red, blue, black).
pixel() { pamcut -left "$2" -top "$3" -width 1 -height 1 "$1" | pnmnoraw | tail -n +4 | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'; }
[ "$(pixel "$out/ppm/frame_00000.ppm" 100 500)" = "255 255 255" ] || fail "white bar: $(pixel "$out/ppm/frame_00000.ppm" 100 500)"
[ "$(pixel "$out/ppm/frame_00000.ppm" 1300 500)" = "255 0 0" ] || fail "red bar: $(pixel "$out/ppm/frame_00000.ppm" 1300 500)"

# The DisplayPort input: 4:2:2 YCbCr, converted to RGB before it is saved.
"$kvx" capture 0 --connector 1 --frames 2 --save "$out/jpeg" --format jpeg >"$out/capture-dp.txt" ||
  fail "capture --connector 1: $(cat "$out/capture-dp.txt")"
djpeg "$out/jpeg/frame_00001.jpg" >"$out/dp.ppm" || fail "djpeg refused frame_00001.jpg"
info=$(pnmfile "$out/dp.ppm")
[[ "$info" == *"1280 by 720"* ]] || fail "jpeg: $info"
read -r r g b <<<"$(pixel "$out/dp.ppm" 840 300)"  # the red bar
[ "$r" -gt 200 ] && [ "$g" -lt 40 ] && [ "$b" -lt 40 ] || fail "4:2:2 red bar came out as $r $g $b"

# One and a half seconds of the HDMI input's sound.
"$kvx" record 0 --seconds 1.5 --wav "$out/hdmi.wav" >"$out/record.txt" 2>"$out/record.err" ||
  fail "record: $(cat "$out/record.txt" "$out/record.err")"
[ ! -s "$out/record.err" ] || fail "record wrote to standard error: $(cat "$out/record.err")"
[ "$(soxi -r "$out/hdmi.wav")" = 48000 ] || fail "rate $(soxi -r "$out/hdmi.wav")"
[ "$(soxi -c "$out/hdmi.wav")" = 2 ] || fail "channels $(soxi -c "$out/hdmi.wav")"
[ "$(soxi -b "$out/hdmi.wav")" = 16 ] || fail "bits $(soxi -b "$out/hdmi.wav")"
[ "$(soxi -s "$out/hdmi.wav")" = 72000 ] || fail "length $(soxi -s "$out/hdmi.wav") samples"
for channel in 1:1000 2:1500; do
  hz=$(sox "$out/hdmi.wav" -n remix "${channel%:*}" stat 2>&1 | sed -n 's/^Rough *frequency: *//p')
  want=${channel#*:}
  [ "$hz" -gt $((want * 98 / 100)) ] && [ "$hz" -lt $((want * 102 / 100)) ] || fail "channel ${channel%:*}: $hz Hz, not $want"
done

# Link status and timing of the inputs.
"$kvx" link 0 >"$out/link.txt" || fail "link: $(cat "$out/link.txt")"
"$kvx" timing 0 --connector 0 >"$out/timing.txt" || fail "timing: $(cat "$out/timing.txt")"
grep -q '60000' "$out/timing.txt" || fail "timing: $(cat "$out/timing.txt")"
echo "kvx USB 3 capture checks passed"
