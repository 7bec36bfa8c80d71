#!/usr/bin/env bash
# kvx on the simulated FTDI bench (sim/scenarios/ftdi-bench.json): an LVDS, a
# mini-LVDS and a V-by-One instrument and a V-by-One sync chain of three, all
# with blank FPGAs that opening programs over JTAG.  The list shows the chain
# as its master with the slaves beneath; captures reproduce the boards' test
# pattern (sim/ftdi/FtdiPattern.h) as netpbm reads it back; the V-by-One
# timing block has its 58 values and the lane the scenario sets apart.
#   kvx_ftdi_test.sh KVX OUTDIR SCENARIO
set -euo pipefail
kvx=$1 out=$2
export VKVX_SIMULATION=$3
rm -rf "$out" && mkdir -p "$out/lvds" "$out/chain" "$out/wide" "$out/mlc"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$kvx" list >"$out/list.txt" || fail "list: $(cat "$out/list.txt")"
grep -Eq '^[0-9]+ +0x16D07100 KVX-E LV A +LV1001A +1 +0$' "$out/list.txt" || fail "LVDS line: $(cat "$out/list.txt")"
grep -Eq '^[0-9]+ +0x16D07200 KVX-F VX1 A +VX2001A +1 +2$' "$out/list.txt" || fail "chain master: $(cat "$out/list.txt")"
# The slaves follow their master, in chain order, without an index.
grep -A2 'VX2001A' "$out/list.txt" | sed -n 2,3p >"$out/slaves.txt"
grep -Eq '^ +0x16D07200 KVX-F VX1 A +VX2002A +1 +slave 1 of VX2001A$' "$out/slaves.txt" || fail "slave 1: $(cat "$out/list.txt")"
grep -Eq '^ +0x16D07200 KVX-F VX1 A +VX2003A +1 +slave 2 of VX2001A$' "$out/slaves.txt" || fail "slave 2: $(cat "$out/list.txt")"
# A slave is reached through its master only.
if "$kvx" modes VX2002A >/dev/null 2>"$out/slave.err"; then fail "modes of a slave succeeded"; fi
grep -q 'VX2002A is a slave of VX2001A' "$out/slave.err" || fail "slave: $(cat "$out/slave.err")"

"$kvx" modes VX1001A >"$out/modes.txt" || fail "modes: $(cat "$out/modes.txt")"
grep -Eq '^0 +Basic Video Capture +1.3 +1.6 +1$' "$out/modes.txt" || fail "modes: $(cat "$out/modes.txt")"
grep -Eq '^2 +Timing Measurement +1.0 +1.6 +2$' "$out/modes.txt" || fail "modes: $(cat "$out/modes.txt")"

# A pixel as netpbm reads it: "R G B".
pixel() { pamcut -left "$2" -top "$3" -width 1 -height 1 "$1" | pnmnoraw | tail -n +4 | tr -s ' \n' ' ' | sed 's/^ //;s/ $//'; }
# The pattern's pixel p of frame n from FPGA f of the instrument tagged t
# (its place in the scenario's list, from 1), as saved: red = t << 4 | f,
# green = p mod 256, blue = (p div 256 + n) mod 256.
want() { echo "$(( $1 << 4 | $2 )) $(( $3 % 256 )) $(( ($3 / 256 + $4) % 256 ))"; }
check() {  # FILE X Y TAG FPGA PIXEL FRAME
  local got; got=$(pixel "$1" "$2" "$3")
  [ "$got" = "$(want "$4" "$5" "$6" "$7")" ] || fail "$1 ($2,$3): $got, not $(want "$4" "$5" "$6" "$7")"
}

# Quad-link LVDS (two FPGAs): pairs alternate between FPGA 0 and FPGA 1.
"$kvx" capture LV1001A --option 1=4 --frames 2 --save "$out/lvds" >"$out/lvds.txt" 2>&1 ||
  fail "LVDS capture: $(cat "$out/lvds.txt")"
grep -q '2 frames of 1920x1080' "$out/lvds.txt" || fail "LVDS: $(cat "$out/lvds.txt")"
[[ "$(pnmfile "$out/lvds/frame_00001.ppm")" == *"PPM raw, 1920 by 1080  maxval 255"* ]] || fail "LVDS ppm"
check "$out/lvds/frame_00001.ppm" 0 0 1 0 0 1
check "$out/lvds/frame_00001.ppm" 3 0 1 1 1 1
check "$out/lvds/frame_00001.ppm" 1001 7 1 0 $(( (7 * 1920 + 1001) / 4 * 2 + 1 )) 1

# The V-by-One chain at eight lanes: FPGAs 1, 0, 3, 2 of the master, then of
# each slave, one pixel pair each.
"$kvx" capture VX2001A --option 6=8 --frames 2 --save "$out/chain" >"$out/chain.txt" 2>&1 ||
  fail "chain capture: $(cat "$out/chain.txt")"
grep -q '2 frames of 5760x1080' "$out/chain.txt" || fail "chain: $(cat "$out/chain.txt")"
check "$out/chain/frame_00000.ppm" 0 0 4 1 0 0
check "$out/chain/frame_00000.ppm" 2 0 4 0 0 0
check "$out/chain/frame_00000.ppm" 7 0 4 2 1 0
check "$out/chain/frame_00000.ppm" 8 0 5 1 0 0
check "$out/chain/frame_00000.ppm" 17 0 6 1 1 0
check "$out/chain/frame_00001.ppm" 24 0 4 1 2 1
check "$out/chain/frame_00001.ppm" 5759 1079 6 2 $(( (1079 * 5760 + 5759) / 24 * 2 + 1 )) 1

# 10-bit components: 8-byte pixels, converted to 8 bits for saving.
"$kvx" capture LV1001A --option 1=4 --option 3=2 --frames 1 --save "$out/wide" >"$out/wide.txt" 2>&1 ||
  fail "10-bit capture: $(cat "$out/wide.txt")"
[[ "$(pnmfile "$out/wide/frame_00000.ppm")" == *"1920 by 1080"* ]] || fail "10-bit ppm"

# Mini-LVDS, four channels over both FPGAs: lines of 2 x 2880 bytes.
"$kvx" capture ML1001A --mode 1 --option 1=4 --option 18=2880 --option 19=1080 --frames 1 --save "$out/mlc" \
  >"$out/mlc.txt" 2>&1 || fail "MLC capture: $(cat "$out/mlc.txt")"
grep -q '1 frames of 3840x1080' "$out/mlc.txt" || fail "MLC: $(cat "$out/mlc.txt")"
check "$out/mlc/frame_00000.ppm" 0 0 2 0 0 0
check "$out/mlc/frame_00000.ppm" 2 0 2 1 0 0

# The timing block of a lane pair's side: 58 values; lane 3 differs from
# lane 2 in value 17 only, as the scenario sets it.
"$kvx" timing VX1001A --mode 2 --option 6=8 --lane 2 >"$out/lane2.txt" || fail "timing lane 2"
"$kvx" timing VX1001A --mode 2 --option 6=8 --lane 3 >"$out/lane3.txt" || fail "timing lane 3"
[ "$(grep -c '^Id ' "$out/lane2.txt")" = 58 ] || fail "timing: $(cat "$out/lane2.txt")"
grep -q '^Id 17: 0x000000F1 (241)$' "$out/lane3.txt" || fail "lane 3: $(grep '^Id 17:' "$out/lane3.txt")"
[ "$(diff "$out/lane2.txt" "$out/lane3.txt" | grep -c '^>')" = 1 ] || fail "lanes 2 and 3: $(diff "$out/lane2.txt" "$out/lane3.txt")"
# Lanes past the master's eight are the slaves'; past the chain's 24, none.
"$kvx" timing VX2001A --mode 2 --option 6=8 --lane 23 >/dev/null || fail "timing of the last slave's lane"
if "$kvx" timing VX2001A --mode 2 --option 6=8 --lane 24 >/dev/null 2>&1; then fail "lane 24 of a chain of 3x8"; fi
echo PASS
