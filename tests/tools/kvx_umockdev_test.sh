#!/usr/bin/env bash
# kvx prints and saves the same over the real backends (libusb, libftdi1,
# against emulated device nodes through vkvx-umockdev) as over the simulated
# ones (VKVX_SIMULATION), for the same scenario.  Instruments are addressed
# by serial: libusb lists devices in an order of its own, so the lists are
# compared without their index column.
#   kvx_umockdev_test.sh KVX VKVX_UMOCKDEV OUTDIR SCENARIO FTDI_SCENARIO ["FTDI_SERIAL CAPTURE_ARGS..."]
# SCENARIO (tests/umockdev/compare.json) has a KVX-P13 CMPA000000000001 with
# video and sound on its HDMI input and 4:2:2 video on its DisplayPort input,
# and a KVX-P30 CMPB000000000002.  FTDI_SCENARIO is listed both ways; with
# the last argument, that FTDI instrument is also captured with those
# arguments (its FPGAs programmed over JTAG by the open).
set -euo pipefail
kvx=$1 launcher=$2 out=$3 scenario=$4 ftdi=$5 ftdiCapture=${6:-}
unset VKVX_SIMULATION
rm -rf "$out" && mkdir -p "$out/sim" "$out/real"
fail() { echo "FAIL: $*" >&2; exit 1; }
A=CMPA000000000001 B=CMPB000000000002

# run SIDE SCENARIO NAME ARGS...: kvx ARGS in OUTDIR/SIDE, standard output
# into NAME.txt (rates and durations masked), standard error into NAME.err;
# the exit status into NAME.rc.
run() {
  local side=$1 scen=$2 name=$3 rc=0
  shift 3
  if [ "$side" = sim ]; then
    (cd "$out/sim" && VKVX_SIMULATION=$scen "$kvx" "$@") >"$out/$side/$name.raw" 2>"$out/$side/$name.err" || rc=$?
  else
    (cd "$out/real" && "$launcher" "$scen" -- "$kvx" "$@") >"$out/$side/$name.raw" 2>"$out/$side/$name.err" || rc=$?
  fi
  echo "$rc" >"$out/$side/$name.rc"
  sed -E 's/ in [0-9.]+ s: [0-9.]+ frames\/s/ in T s: R frames\/s/' "$out/$side/$name.raw" >"$out/$side/$name.txt"
  rm "$out/$side/$name.raw"
}
both() {
  run sim "$@"
  run real "$@"
  local name=$2
  [ "$(cat "$out/sim/$name.rc")" = 0 ] ||
    fail "kvx ${*:3} over the simulation: $(cat "$out/sim/$name.txt" "$out/sim/$name.err")"
  [ "$(cat "$out/real/$name.rc")" = 0 ] ||
    fail "kvx ${*:3} over libusb/libftdi1: $(cat "$out/real/$name.txt" "$out/real/$name.err")"
}
# The device list without its index column, in a stable order.
unindexed() { tail -n +2 "$1" | cut -c7- | sort; }

both "$scenario" list list
diff <(unindexed "$out/sim/list.txt") <(unindexed "$out/real/list.txt") >&2 || fail "kvx list differs"
grep -q "$A" "$out/real/list.txt" && grep -q "$B" "$out/real/list.txt" || fail "list: $(cat "$out/real/list.txt")"
both "$scenario" info info "$A"
both "$scenario" modes modes "$B"
both "$scenario" reg reg read "$A" 2 2
mkdir -p "$out"/{sim,real}/{hdmi,dp,p30}
both "$scenario" capture capture "$A" --frames 3 --save hdmi --format ppm
both "$scenario" capture-dp capture "$A" --connector 1 --frames 2 --save dp --format ppm
both "$scenario" capture-p30 capture "$B" --connector 1 --frames 2 --save p30 --format ppm
both "$scenario" record record "$A" --seconds 1 --wav hdmi.wav
both "$scenario" edid edid read "$A" 0 --out edid.bin
both "$ftdi" ftdi-list list
diff <(unindexed "$out/sim/ftdi-list.txt") <(unindexed "$out/real/ftdi-list.txt") >&2 || fail "kvx list of the FTDI instruments differs"
if [ -n "$ftdiCapture" ]; then
  mkdir -p "$out"/{sim,real}/ftdi
  # shellcheck disable=SC2086  # the serial and its options, as words
  both "$ftdi" ftdi-capture capture $ftdiCapture --frames 2 --save ftdi --format ppm
  [ -s "$out/real/ftdi/frame_00001.ppm" ] || fail "FTDI capture saved nothing: $(cat "$out/real/ftdi-capture.txt")"
fi

# Everything printed (but the lists) and saved is the same, byte for byte.
rm -f "$out"/{sim,real}/list.txt "$out"/{sim,real}/ftdi-list.txt
diff -r "$out/sim" "$out/real" >&2 || fail "the real backends printed or saved something else"
[ -s "$out/real/hdmi/frame_00002.ppm" ] && [ -s "$out/real/hdmi.wav" ] && [ -s "$out/real/edid.bin" ] ||
  fail "nothing saved: $(ls -R "$out/real")"
echo "kvx over the real backends matches the simulation"
