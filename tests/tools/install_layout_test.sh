#!/usr/bin/env bash
# The installed layout with the prefix /usr, as a distribution package holds
# it: a tree of its own configured for that prefix, built, and installed with
# DESTDIR.  Every file lands where its reader looks: the udev rules where udev
# reads them, the simulator as a private module of the library, the manual
# page and the desktop entry under share/.  The installed kvx then runs from
# where it lies, finding its library and the simulator.
#   install_layout_test.sh SOURCE WORK C_COMPILER CXX_COMPILER
set -euo pipefail
src=$1 work=$2 cc=$3 cxx=$4
build=$work/build root=$work/root
fail() { echo "FAIL: $*" >&2; exit 1; }

# The build folder is kept between runs (only what changed is rebuilt); the
# configuration and the installed files are made anew.
mkdir -p "$build"
rm -rf "$root" "$build/CMakeCache.txt"
cmake -S "$src" -B "$build" -DCMAKE_INSTALL_PREFIX=/usr -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DVKVX_BUILD_TESTS=OFF -DVKVX_BUILD_BENCH=OFF \
  -DVKVX_BUILD_VIEWER=OFF -DVKVX_INSTALL_DESKTOP_ENTRY=ON >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" --parallel 2 >"$work/build.log" 2>&1 || { tail -40 "$work/build.log"; fail "build"; }
DESTDIR="$root" cmake --install "$build" >"$work/install.log" 2>&1 || { cat "$work/install.log"; fail "install"; }
cd "$root"
find . ! -type d | sort >"$work/files"

# The library: one folder under usr/ (lib/x86_64-linux-gnu on Debian).
lib=$(find usr -name libVKVX.so.1 -printf '%h\n')
[ -n "$lib" ] && [ "$(wc -l <<<"$lib")" -eq 1 ] || fail "libVKVX.so.1 in: ${lib:-nowhere}"

# The udev rules, once, in a folder udev reads (never the library folder).
rules=$(grep '/60-vkvx\.rules$' "$work/files" | sed 's|^\.||') || fail "no udev rules installed"
[ "$(wc -l <<<"$rules")" -eq 1 ] || fail "udev rules installed twice: $rules"
case "$rules" in
  /usr/lib/udev/rules.d/60-vkvx.rules | /lib/udev/rules.d/60-vkvx.rules | /etc/udev/rules.d/60-vkvx.rules) ;;
  *) fail "udev rules in $rules, where udev does not read" ;;
esac

# The simulator: a private module in the vkvx/ folder of the library folder,
# and nowhere else (not on the loader's search path).
sims=$(grep '/libVKVX_sim\.so' "$work/files" | sed 's|^\./||') || true
[ "$sims" = "$lib/vkvx/libVKVX_sim.so" ] || fail "libVKVX_sim.so installed as: ${sims:-nothing}, not $lib/vkvx/"
ls usr/share/vkvx/scenarios/kvx-p13.json >/dev/null || fail "no example scenarios"

# The manual page, as the installed kvx prints it, formatted without warnings.
man=usr/share/man/man1/kvx.1
[ -f "$man" ] || fail "no $man"
env -u LD_LIBRARY_PATH usr/bin/kvx --man | cmp -s - "$man" || fail "$man differs from 'kvx --man'"
groff -man -Tascii -ww -z "$man" 2>"$work/groff.err"
[ ! -s "$work/groff.err" ] || fail "groff: $(cat "$work/groff.err")"

# The viewer's desktop entry, valid, starting the installed viewer.
desktop=usr/share/applications/KVX_Viewer.desktop
[ -f "$desktop" ] || fail "no $desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate $desktop"
grep -qx 'Exec=KVX_Viewer' "$desktop" && grep -qx 'Name=KVX Viewer' "$desktop" || fail "$desktop: name or command"

# The installed kvx loads the installed library (by its run path) and, with
# VKVX_SIMULATION, the installed simulator.
env -u LD_LIBRARY_PATH usr/bin/kvx --version >"$work/version" || fail "kvx --version: $(cat "$work/version")"
grep -qF "($root/$lib/libVKVX.so.1." "$work/version" || fail "kvx loaded another library: $(cat "$work/version")"
env -u LD_LIBRARY_PATH VKVX_SIMULATION="$root/usr/share/vkvx/scenarios/kvx-p13.json" usr/bin/kvx list \
  >"$work/list" 2>"$work/list.err" || fail "kvx list: $(cat "$work/list.err")"
grep -q 'KVX-P13 .* 1A2B3C4D5E6F7G8H' "$work/list" ||
  fail "the installed kvx did not run the installed simulator: $(cat "$work/list.err" "$work/list")"
echo "install layout checks passed"
