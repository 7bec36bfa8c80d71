#!/usr/bin/env bash
# kvx's link-test commands on a simulated KVX-P13 (sim/scenarios/kvx-p13.json):
# the EDID each connector gives passes edid-decode's conformity check; a
# file that is not whole blocks with valid checksums is refused unless
# --force;
# DPCD bytes, CRCs and InfoFrames of the inputs.
#   kvx_usb3_link_test.sh KVX OUTDIR SCENARIO
set -euo pipefail
kvx=$1 out=$2
export VKVX_SIMULATION=$3
rm -rf "$out" && mkdir -p "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }

# The sinks the instrument presents (0 HDMI, 1 DisplayPort) and the sinks
# attached to its sources (2 HDMI, 3 DisplayPort).
for c in 0 1 2 3; do
  "$kvx" edid read 0 $c --out "$out/edid$c.bin" >"$out/edid$c.txt" 2>&1 || fail "edid read $c: $(cat "$out/edid$c.txt")"
  size=$(stat -c %s "$out/edid$c.bin")
  [ "$size" -ge 128 ] && [ $((size % 128)) -eq 0 ] || fail "edid $c: $size bytes"
  edid-decode --check "$out/edid$c.bin" >"$out/decode$c.txt" 2>&1 || fail "edid-decode --check, connector $c: $(cat "$out/decode$c.txt")"
  "$kvx" edid read 0 $c >"$out/summary$c.txt" || fail "edid summary $c"
  grep -q "^EDID: $size bytes" "$out/summary$c.txt" || fail "summary $c: $(head -1 "$out/summary$c.txt")"
  ! grep -q INVALID "$out/summary$c.txt" || fail "summary $c: $(cat "$out/summary$c.txt")"
done

# Refused files: not whole blocks, a wrong checksum; --force writes them.
# (Each kvx run starts the simulator afresh, so what a write leaves is read
# back in-process by usb3_kvx_link_test.)
head -c 200 "$out/edid1.bin" >"$out/short.bin"
if "$kvx" edid write 0 1 "$out/short.bin" 2>"$out/err"; then fail "a 200-byte EDID was written"; fi
grep -q 'not a whole number of 128-byte blocks' "$out/err" || fail "short: $(cat "$out/err")"
{ head -c 20 "$out/edid1.bin"; printf '\x77'; tail -c +22 "$out/edid1.bin"; } >"$out/bad.bin"
! cmp -s "$out/bad.bin" "$out/edid1.bin" || fail "bad.bin is not changed"
if "$kvx" edid write 0 1 "$out/bad.bin" 2>"$out/err"; then fail "an EDID with a wrong checksum was written"; fi
grep -q 'block 0 .* wrong checksum' "$out/err" || fail "checksum: $(cat "$out/err")"
"$kvx" edid write 0 1 "$out/bad.bin" --force >"$out/forced.txt" || fail "edid write --force"
grep -q '^256 bytes written' "$out/forced.txt" || fail "--force: $(cat "$out/forced.txt")"
"$kvx" edid write 0 1 "$out/short.bin" --force >/dev/null || fail "edid write --force of 200 bytes"

# DPCD of the DisplayPort sink: 32 bytes in two lines, 16 by default in
# one; an HDMI connector has none.
"$kvx" dpcd read 0 1 0 32 >"$out/dpcd.txt" || fail "dpcd read: $(cat "$out/dpcd.txt")"
"$kvx" dpcd read 0 1 0 | grep -c . | grep -qx 1 || fail "dpcd read: not one line of 16 bytes"
[ "$(grep -c '^000[01]0:\( [0-9A-F][0-9A-F]\)\{16\}$' "$out/dpcd.txt")" = 2 ] || fail "dpcd: $(cat "$out/dpcd.txt")"
if "$kvx" dpcd read 0 0 0 >/dev/null 2>"$out/err"; then fail "dpcd on an HDMI sink"; fi
grep -q '(-8)' "$out/err" || fail "dpcd on HDMI: $(cat "$out/err")"

# CRCs of the HDMI input, and its InfoFrames decoded (1080p60 RGB: VIC 16;
# two-channel 48 kHz audio).
"$kvx" crc 0 0 --count 3 >"$out/crc.txt" || fail "crc: $(cat "$out/crc.txt")"
[ "$(grep -c '^[0-2]: tag [0-9]* crc 0x[0-9A-F]\{4\} 0x[0-9A-F]\{4\} 0x[0-9A-F]\{4\}$' "$out/crc.txt")" = 3 ] ||
  fail "crc: $(cat "$out/crc.txt")"
"$kvx" infoframes 0 0 >"$out/if.txt" || fail "infoframes: $(cat "$out/if.txt")"
grep -q '^type 0x82 AVI InfoFrame' "$out/if.txt" || fail "no AVI InfoFrame: $(cat "$out/if.txt")"
grep -q 'video identification: *16$' "$out/if.txt" || fail "AVI VIC: $(cat "$out/if.txt")"
grep -q 'colour space: *RGB$' "$out/if.txt" || fail "AVI colour space: $(cat "$out/if.txt")"
grep -q 'sampling frequency: *48 kHz$' "$out/if.txt" || fail "audio InfoFrame: $(cat "$out/if.txt")"
grep -q 'channel count: *2$' "$out/if.txt" || fail "audio channels: $(cat "$out/if.txt")"
echo "kvx USB 3 link checks passed"
