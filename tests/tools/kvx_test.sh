#!/usr/bin/env bash
# kvx lists the emulated instrument, shows its mode, captures and saves
# numbered files that an independent decoder (netpbm) reads back; follows the
# conventions of command-line tools (help, version, manual page, usage errors
# with exit status 2).
#   kvx_test.sh KVX OUT LIBRARY_FILE TOOL_VERSION LIBRARY_VERSION MAN_PAGE
set -euo pipefail
kvx=$1 out=$2 library=$3 tool_version=$4 library_version=$5 man_page=$6
rm -rf "$out" && mkdir -p "$out"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$kvx" list | grep -q 'SW Emulated device *EMU001'
"$kvx" modes EMU001 | grep -q '^0 '
"$kvx" capture EMU001 --frames 5 --size 320x200 | grep -q '5 frames of 320x200'
for f in ppm bmp jpeg; do
  mkdir -p "$out/$f"
  "$kvx" capture 0 --frames 3 --size 32x24 --save "$out/$f" --format $f >/dev/null
  n=$(ls "$out/$f" | wc -l)
  [ "$n" -eq 3 ] || { echo "$f: $n files"; exit 1; }
done
pnmfile "$out/ppm/frame_00002.ppm" | grep -q '32 by 24'
bmptopnm "$out/bmp/frame_00000.bmp" 2>/dev/null | pnmfile | grep -q '32 by 24'
jpegtopnm "$out/jpeg/frame_00001.jpg" 2>/dev/null | pnmfile | grep -q '32 by 24'
# Failures are reported by status text and exit code.
if "$kvx" capture EMU001 --frames 1 --save "$out/missing/dir" 2>"$out/err"; then exit 1; fi
grep -q 'Failed to create file' "$out/err"
if "$kvx" capture NOSUCH 2>/dev/null; then exit 1; fi

# Help: 'kvx --help', 'kvx -h' and 'kvx help' print one text on standard
# output and exit 0; it names every command.  'kvx COMMAND --help' (or -h, or
# 'kvx help COMMAND', or --help after other arguments) prints that command's.
commands="list modes capture record info reg reinit edid dpcd tpg crc infoframes log-listen help"
"$kvx" --help >"$out/help" 2>"$out/help.err" || fail "--help: exit $?"
[ ! -s "$out/help.err" ] || fail "--help wrote to standard error"
for form in -h help; do
  "$kvx" $form 2>&1 | cmp -s - "$out/help" || fail "'kvx $form' differs from 'kvx --help'"
done
for c in $commands; do
  grep -q "^  kvx $c\( \|$\)" "$out/help" || fail "--help does not list $c"
  "$kvx" "$c" --help >"$out/help-$c" 2>&1 || fail "$c --help: exit $?"
  grep -q "^usage: kvx $c\( \|$\)" "$out/help-$c" || fail "$c --help: $(head -1 "$out/help-$c")"
  "$kvx" "$c" -h 2>&1 | cmp -s - "$out/help-$c" || fail "'$c -h' differs from '$c --help'"
  "$kvx" help "$c" 2>&1 | cmp -s - "$out/help-$c" || fail "'help $c' differs from '$c --help'"
done
"$kvx" capture EMU001 --frames abc --help 2>&1 | cmp -s - "$out/help-capture" || fail "--help after arguments"
grep -q -- '--size WxH' "$out/help-capture" || fail "capture --help names no options"

# Version: the tool's, and the library's from the file actually loaded.
"$kvx" --version >"$out/version" || fail "--version: exit $?"
grep -qx "kvx $tool_version" "$out/version" || fail "tool version: $(cat "$out/version")"
line=$(grep '^libVKVX ' "$out/version") || fail "no library version: $(cat "$out/version")"
[[ "$line" == "libVKVX $library_version ("*")" ]] || fail "library version: $line"
path=${line#*(} path=${path%)}
[ "$(realpath "$path")" = "$(realpath "$library")" ] || fail "library path $path, loaded $library"

# Manual page: the build made it from the same table ('kvx --man'); groff
# formats it without a warning, and each command's section lists the options
# its help lists.
"$kvx" --man | cmp -s - "$man_page" || fail "$man_page differs from 'kvx --man'"
groff -man -Tascii -ww -z "$man_page" 2>"$out/groff.err"
[ ! -s "$out/groff.err" ] || fail "groff: $(cat "$out/groff.err")"
groff -man -Tascii -P-cbou -rLL=1000n "$man_page" 2>/dev/null >"$out/man.txt"
grep -q '^NAME' "$out/man.txt" && grep -q '^EXIT STATUS' "$out/man.txt" || fail "man page sections"
for c in $commands; do
  awk -v c="kvx $c" '/^       kvx /{on = (index($0, c) == 8 && (length($0) == 7 + length(c) || substr($0, 8 + length(c), 1) == " "))} on' \
    "$out/man.txt" >"$out/man-$c"
  [ -s "$out/man-$c" ] || fail "man page has no 'kvx $c'"
  options=$(sed -n 's/^  \(--[a-z-]*\( [A-Za-z]\+\)\?\)  .*/\1/p' "$out/help-$c")
  while read -r option; do
    [ -z "$option" ] || grep -qx "              $option" "$out/man-$c" || fail "man page of $c lacks $option"
  done <<<"$options"
done
grep -qx '              --size WxH' "$out/man-capture" || fail "man page of capture lacks --size WxH"

# Usage errors: exit 2, nothing on standard output, the cause on standard
# error (with the command's synopsis after a command's own error).
#   expected text on standard error | arguments (shell words)
while IFS='|' read -r expect args; do
  eval "set -- $args"
  rc=0
  "$kvx" "$@" >"$out/stdout" 2>"$out/stderr" </dev/null || rc=$?
  [ "$rc" -eq 2 ] || fail "kvx $args: exit $rc, not 2"
  [ ! -s "$out/stdout" ] || fail "kvx $args wrote to standard output"
  grep -qF -- "$expect" "$out/stderr" || fail "kvx $args: no \"$expect\" in: $(cat "$out/stderr")"
  if [ $# -gt 0 ] && [[ " $commands " == *" $1 "* ]]; then
    grep -q "^usage: kvx $1" "$out/stderr" || fail "kvx $args: no synopsis in: $(cat "$out/stderr")"
  fi
done <<'CASES'
usage: kvx COMMAND|
unknown command 'nosuch'|nosuch
unknown option '--frobnicate'|--frobnicate
'abc'|capture EMU001 --frames abc
'-1'|capture EMU001 --frames -1
'0'|capture EMU001 --frames 0
'5x'|capture EMU001 --frames 5x
--frames wants a value|capture EMU001 --frames
'0x0'|capture EMU001 --size 0x0
'320x'|capture EMU001 --size 320x
'70000x200'|capture EMU001 --size 70000x200
'-32x24'|capture EMU001 --size -32x24
'32x24x'|capture EMU001 --size 32x24x
'abc'|capture EMU001 --mode abc
'gif'|capture EMU001 --format gif
unknown option '--bogus'|capture EMU001 --bogus
unexpected argument 'extra'|capture EMU001 extra
DEVICE name is empty|capture ''
no DEVICE|capture
DEVICE name is empty|modes ''
no DEVICE|modes
unexpected argument 'extra'|modes EMU001 extra
unexpected argument 'extra'|list extra
DEVICE name is empty|info ''
'x1'|info EMU001 --mode x1
DEVICE name is empty|reg read '' 0x300
'0'|reg read EMU001 0x300 0
'zz'|reg read EMU001 zz
'1x'|reg write EMU001 0x300 1x
unknown operation 'peek'|reg peek EMU001 0x300
DEVICE name is empty|reinit '' 1
'abc'|reinit EMU001 abc
'abc'|log-listen abc
'0'|log-listen 10009 --count 0
unknown command 'nosuch'|help nosuch
'x'|capture EMU001 --connector x
--seconds is required|record EMU001 --wav out.wav
--wav is required|record EMU001 --seconds 1
'0'|record EMU001 --seconds 0 --wav out.wav
'abc'|record EMU001 --seconds abc --wav out.wav
no DEVICE|record --seconds 1 --wav out.wav
unknown operation 'peek'|edid peek EMU001 0
no CONNECTOR given|edid read EMU001
'x'|edid read EMU001 x
no FILE given|edid write EMU001 1
--out is for read|edid write EMU001 1 f.bin --out g.bin
unexpected argument 'extra'|edid read EMU001 1 extra
'0x100000'|dpcd read EMU001 1 0x100000
'0'|dpcd read EMU001 1 0 0
'256'|dpcd write EMU001 1 0 256
no BYTE given|dpcd write EMU001 1 0
give one of --timing and --custom|tpg EMU001 3 --pattern 1
'1920x1080@61'|tpg EMU001 3 --timing 1920x1080@61 --pattern 1
'1,2,3'|tpg EMU001 3 --custom 1,2,3 --pattern 1
--pattern is required|tpg EMU001 3 --timing 1920x1080@60
'4'|tpg EMU001 3 --timing 1920x1080@60 --pattern 1 --stream 4
'0'|crc EMU001 0 --count 0
no CONNECTOR given|crc EMU001
no DEVICE|infoframes
unexpected argument 'extra'|infoframes EMU001 0 extra
CASES
echo "kvx tool checks passed"
