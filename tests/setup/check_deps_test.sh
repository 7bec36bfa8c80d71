#!/usr/bin/env bash
# Tests of scripts/check-deps.sh.
#   check_deps_test.sh tree  CHECK BUILD_DIR PACKAGE_LIST
#     The finished build tree passes with the full package list, and fails
#     naming the package when a package the build uses is left out of the list.
#   check_deps_test.sh paths CHECK
#     A small made-up build tree: how the paths the compiler names are mapped
#     to packages, and which files are skipped or counted as unowned.
set -euo pipefail
mode=$1 check=$2
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run NAME EXPECTED_STATUS ARGS...: runs the check, keeps its output in
# $work/NAME.out and $work/NAME.err, and reports an unexpected exit status.
run() {
  local name=$1 want=$2 status=0
  shift 2
  "$check" "$@" >"$work/$name.out" 2>"$work/$name.err" || status=$?
  if [ "$status" -ne "$want" ]; then
    fail "$name: exit status $status, expected $want"
    sed 's/^/  | /' "$work/$name.out" "$work/$name.err" >&2
  fi
}

case $mode in
tree)
  build=$3 list=$4
  run full 0 --list "$build" "$list"
  grep -q '^check-deps: OK: ' "$work/full.out" || fail "full list: no summary line"
  # Packages the build reads files of, as the check itself sees them.
  used="$(grep -v '^- \|^check-deps: ' "$work/full.out" | cut -d' ' -f1 | tr ',' '\n' | sort -u)"
  # Leaving out a listed package the build uses must fail and name it.  The
  # library always uses ALSA; the viewer, when built, uses Qt's OpenGL module.
  tried=0
  for pkg in libasound2-dev libqt6opengl6-dev; do
    grep -qx "$pkg" <<<"$used" || continue
    tried=$((tried + 1))
    grep -vx "$pkg" "$list" >"$work/list-without-$pkg"
    run "without-$pkg" 1 "$build" "$work/list-without-$pkg"
    grep -q "^$pkg: /[^ ]* is read by the build" "$work/without-$pkg.err" ||
      fail "without $pkg: the failure does not name $pkg"
  done
  [ "$tried" -gt 0 ] || fail "the check finds neither libasound2-dev nor libqt6opengl6-dev used in $build"
  ;;
paths)
  # The C library under the other name of its folder on a merged-/usr system
  # (/usr/lib/... when dpkg knows it as /lib/..., and the reverse).
  libc="$(dpkg -L libc6 | awk '/\/libc\.so\.6$/ && !n++' | sed -E 's#^/usr/lib/#/lib/#; t; s#^/lib/#/usr/lib/#')"
  mkdir -p "$work/src" "$work/build/CMakeFiles/t.dir" "$work/empty/CMakeFiles/t.dir"
  printf 'CMAKE_HOME_DIRECTORY:INTERNAL=%s\n' "$work/src" >"$work/build/CMakeCache.txt"
  cp "$work/build/CMakeCache.txt" "$work/empty/CMakeCache.txt"
  cat >"$work/build/CMakeFiles/t.dir/x.cpp.o.d" <<EOF
CMakeFiles/t.dir/x.cpp.o: $work/src/x.cpp \\
 $work/src/own.h /usr/include/alsa/../alsa/asoundlib.h /usr/include/stdio.h \\
 $libc \\
 /var/generated/none.h $work/build/gen.h
EOF
  printf '# Empty compiler generated dependencies file for t.\n' >"$work/empty/CMakeFiles/t.dir/compiler_depend.make"
  # libjpeg62-turbo-dev reaches libc6-dev only through the virtual package libc-dev.
  printf 'libasound2-dev\nlibjpeg62-turbo-dev\n' >"$work/alsa.txt"
  printf '# libasound2-dev left out\n\n  libjpeg62-turbo-dev   # not libasound2-dev\n' >"$work/no-alsa.txt"

  run listed 0 --list "$work/build" "$work/alsa.txt"
  grep -v '^check-deps: ' "$work/listed.out" | sort >"$work/listed.got"
  sort >"$work/listed.want" <<EOF
libasound2-dev /usr/include/alsa/asoundlib.h
libc6 $libc
libc6-dev /usr/include/stdio.h
- /var/generated/none.h
EOF
  diff -u "$work/listed.want" "$work/listed.got" >&2 || fail "files mapped to packages differ"
  grep -q '; 1 files owned by no package ignored' "$work/listed.out" || fail "unowned file not counted"

  run no-alsa 1 "$work/build" "$work/no-alsa.txt"
  grep -v '^check-deps: ' "$work/no-alsa.err" >"$work/no-alsa.named" || true
  if ! grep -qx 'libasound2-dev: /usr/include/alsa/asoundlib.h is read by the build .*' "$work/no-alsa.named" ||
    [ "$(wc -l <"$work/no-alsa.named")" -ne 1 ]; then
    fail "no-alsa: expected libasound2-dev alone to be named"
  fi

  # A configured but unbuilt tree is an error, not a pass.
  run unbuilt 2 "$work/empty" "$work/alsa.txt"
  ;;
*)
  echo "usage: $0 tree|paths CHECK ..." >&2
  exit 2
  ;;
esac
[ "$failures" -eq 0 ] || exit 1
echo "check-deps $mode tests passed"
