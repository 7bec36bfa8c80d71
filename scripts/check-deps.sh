#!/usr/bin/env bash
# check-deps.sh [--list] BUILD_DIR [PACKAGE_LIST]
#
# Checks that every file a finished CMake build read from the system comes from a
# Debian package in PACKAGE_LIST (default: scripts/packages.txt) or from the
# dependencies of those packages, so that scripts/setup.sh on a fresh machine
# installs everything the build needs.
#
# Files the build read, taken from BUILD_DIR:
#   - every header the compiler read: the compiler's dependency files
#     (CMakeFiles/<target>.dir/*.o.d and compiler_depend.make with the Makefile
#     generator; `ninja -t deps` with Ninja);
#   - every library given by full path on a link line (link.txt, build.ninja);
#   - the configuration file of every package find_package() loaded in config
#     mode: each <Name>_DIR:PATH entry of CMakeCache.txt whose folder holds
#     <Name>Config.cmake or <name>-config.cmake (the names find_package looks for);
#   - the .pc file of every module a REQUIRED pkg_check_modules() or
#     pkg_search_module() found: the __pkg_config_arguments_<PREFIX> and
#     <PREFIX>_MODULE_NAME entries of CMakeCache.txt, the file located with
#     `pkg-config --variable=pcfiledir`;
#   - the compilers, make program and pkg-config named in CMakeCache.txt.
# Files inside the build and source trees are the project's own and skipped.
#
# Each remaining file is mapped to its package with one batched `dpkg -S`; a file
# not known under its own name is tried again under its resolved path and under
# the merged-/usr alias (/lib <-> /usr/lib, /bin <-> /usr/bin, /sbin <-> /usr/sbin).
# Files no package owns (/usr/local, generated files) are counted and ignored.
#
# The closure of the list is computed from the installed packages' Depends and
# Pre-Depends (Recommends are left out, as setup.sh installs with
# --no-install-recommends).  A dependency on a virtual package or on
# "name:any" leads to every installed provider; of alternatives "a | b" only the
# first is followed when it is installed, as apt would pick it.  Packages marked
# Essential are part of every Debian system and count as present.
#
# Exit status: 0 when every used package is in the closure (one summary line),
# 1 naming each package that is not, 2 on a usage error or an unbuilt tree.
# --list also prints "PACKAGE FILE" for every system file read ("-" when no
# package owns it).
set -euo pipefail
export LC_ALL=C

list_files=0
if [ "${1:-}" = "--list" ]; then list_files=1; shift; fi
if [ $# -lt 1 ] || [ $# -gt 2 ]; then
  echo "usage: $0 [--list] BUILD_DIR [PACKAGE_LIST]" >&2
  exit 2
fi
build="$(realpath -e -- "$1")" || { echo "check-deps: no build folder $1" >&2; exit 2; }
pkg_list="${2:-$(dirname "$0")/packages.txt}"
[ -r "$pkg_list" ] || { echo "check-deps: cannot read package list $pkg_list" >&2; exit 2; }
cache="$build/CMakeCache.txt"
[ -r "$cache" ] || { echo "check-deps: $build is not a CMake build folder (no CMakeCache.txt)" >&2; exit 2; }

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Value of a CMakeCache.txt entry (empty when absent).
cache_value() { sed -n "/^$1:[A-Z]*=/{s///;p;q}" "$cache"; }
src="$(cache_value CMAKE_HOME_DIRECTORY)"

# ---- 1. Files the build read, in order of how telling they are in a message.
{
  # Package configuration files loaded by find_package() in config mode.
  sed -n 's/^\([A-Za-z0-9_.+-]*\)_DIR:PATH=\(\/.*\)$/\1 \2/p' "$cache" |
    while read -r name dir; do
      lower="$(tr '[:upper:]' '[:lower:]' <<<"$name")"
      for f in "$dir/${name}Config.cmake" "$dir/${lower}-config.cmake"; do
        if [ -f "$f" ]; then echo "$f"; break; fi
      done
    done

  # .pc files of the modules a REQUIRED pkg_check_modules()/pkg_search_module()
  # found.  Quiet optional probes (such as those inside Qt's own CMake files)
  # are left out: their result does not decide whether the build configures.
  pkgconfig="$(cache_value PKG_CONFIG_EXECUTABLE)"
  if [ -n "$pkgconfig" ] && [ -x "$pkgconfig" ]; then
    sed -n 's/^__pkg_config_arguments_\([A-Za-z0-9_]*\):INTERNAL=\(.*\)$/\1 \2/p' "$cache" |
      while read -r prefix args; do
        [[ ";$args;" == *";REQUIRED;"* ]] || continue
        found="$(cache_value "${prefix}_MODULE_NAME")"
        if [ -n "$found" ]; then echo "$found"; else tr ';' '\n' <<<"$args"; fi
      done |
      { grep -v -x -E 'REQUIRED|QUIET|NO_CMAKE_PATH|NO_CMAKE_ENVIRONMENT_PATH|IMPORTED_TARGET|GLOBAL' || true; } |
      sed 's/[<>=].*//' | sort -u |
      while read -r module; do
        dir="$("$pkgconfig" --variable=pcfiledir "$module" 2>/dev/null)" || continue
        if [ -f "$dir/$module.pc" ]; then echo "$dir/$module.pc"; fi
      done
  fi

  # Libraries given by full path on link lines.
  {
    find "$build" -name link.txt -path '*/CMakeFiles/*' -exec cat {} + 2>/dev/null || true
    [ -f "$build/build.ninja" ] && grep -h '^ *LINK_LIBRARIES = ' "$build/build.ninja"
  } | tr -s ' \t' '\n' | grep -E '^/.*\.(so(\.[0-9]+)*|a|o)$' || true

  # Compilers, make program and pkg-config.
  grep -E '^(CMAKE_[A-Z]+_COMPILER|CMAKE_MAKE_PROGRAM|PKG_CONFIG_EXECUTABLE):FILEPATH=/' "$cache" |
    sed 's/^[^=]*=//' || true
} > "$tmp/raw"

{
  # Headers named by the compiler's dependency files.  A rule is
  # "target: dep dep \" over continued lines; "\ " escapes a space in a path.
  # Files that vanish meanwhile (a nested build being cleaned) are passed over.
  { find "$build" -path '*/CMakeFiles/*' \( -name '*.d' -o -name compiler_depend.make \) -print0 2>/dev/null || true; } |
    { xargs -0 -r cat 2>/dev/null || true; } | awk '
      { gsub(/\\ /, "\001"); sub(/\\$/, "")
        for (i = 1; i <= NF; i++) {
          t = $i
          if (t ~ /^#/) break
          if (t ~ /:$/ || t !~ /^\//) continue
          gsub("\001", " ", t); print t
        } }'
  if [ -f "$build/.ninja_deps" ] && command -v ninja >/dev/null; then
    { ninja -C "$build" -t deps 2>/dev/null || true; } | sed -n 's/^ \{4\}\(\/.*\)$/\1/p'
  fi
} > "$tmp/headers"
if [ ! -s "$tmp/headers" ]; then
  echo "check-deps: the compiler dependency files in $build name no headers; build it first" >&2
  exit 2
fi
cat "$tmp/headers" >> "$tmp/raw"

# Lexical normalisation ("a/../b"), first occurrence kept, project files dropped.
xargs -d '\n' -r realpath -s -m -- <"$tmp/raw" |
  awk -v b="$build" -v s="$src" -v br="$(realpath -m -- "$build")" -v sr="$(realpath -m -- "${src:-/nonexistent}")" '
    function inside(p, d) { return d != "" && (p == d || index(p, d "/") == 1) }
    !seen[$0]++ && !inside($0, b) && !inside($0, s) && !inside($0, br) && !inside($0, sr)' \
  > "$tmp/files"

# ---- 2. Owner of each file.
# dpkg -S prints "pkg[:arch][, pkg...]: path" per owned path; "diversion by"
# lines and the errors for unknown paths are dropped.
owners() {
  xargs -d '\n' -r dpkg -S -- 2>/dev/null | grep -v '^diversion by ' |
    awk '{ i = index($0, ": /"); o = substr($0, 1, i - 1)
           n = split(o, a, ", "); s = ""
           for (k = 1; k <= n; k++) { sub(/:.*/, "", a[k]); s = s (k > 1 ? "," : "") a[k] }
           print substr($0, i + 2) "\t" s }' || true
}
owners <"$tmp/files" >"$tmp/owned"

# Second chance for unknown paths: their resolved path and merged-/usr aliases.
alias_of() { sed -E 's#^/usr/(lib|lib32|lib64|libx32|bin|sbin)/#/\1/#; t; s#^/(lib|lib32|lib64|libx32|bin|sbin)/#/usr/\1/#; t; d'; }
cut -f1 "$tmp/owned" | sort -u >"$tmp/owned.paths"
sort -u "$tmp/files" | comm -23 - "$tmp/owned.paths" >"$tmp/unknown"
if [ -s "$tmp/unknown" ]; then
  while IFS= read -r p; do
    r="$(realpath -m -- "$p")"
    for c in "$r" "$(alias_of <<<"$p")" "$(alias_of <<<"$r")"; do
      if [ -n "$c" ] && [ "$c" != "$p" ]; then printf '%s\t%s\n' "$c" "$p"; fi
    done
  done <"$tmp/unknown" | sort -u >"$tmp/candidates"
  cut -f1 "$tmp/candidates" | sort -u | owners >"$tmp/owned2"
  # Map the owners of a candidate back to the path the build read.
  awk -F'\t' 'NR == FNR { own[$1] = $2; next }
              ($1 in own) && !done[$2]++ { print $2 "\t" own[$1] }' \
    "$tmp/owned2" "$tmp/candidates" >>"$tmp/owned"
fi

# ---- 3. Closure of the package list over the installed packages.
awk '{ sub(/#.*/, ""); for (i = 1; i <= NF; i++) { p = $i; sub(/:.*/, "", p); print p } }' \
  "$pkg_list" | sort -u >"$tmp/roots"
dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Pre-Depends}, ${Depends}\t${Provides}\n' |
  awk -F'\t' -v roots="$tmp/roots" '
    function bare(x) { gsub(/\([^)]*\)/, "", x); gsub(/[ \t]/, "", x); sub(/:.*/, "", x); return x }
    $1 !~ /^.i/ { next }
    { p = $2; inst[p] = 1; deps[p] = deps[p] ", " $4
      if ($3 == "yes") queue[++qn] = p
      n = split($5, pv, ","); for (k = 1; k <= n; k++) { v = bare(pv[k]); if (v != "") prov[v] = prov[v] " " p } }
    # Installed packages a dependency on name x can mean.
    function resolve(x,   r) { r = (x in inst) ? x : ""; if (x in prov) r = r prov[x]; return r }
    END {
      while ((getline r < roots) > 0) {
        if (r in inst) queue[++qn] = r
        else print "check-deps: warning: " r " is listed but not installed (run scripts/setup.sh)" > "/dev/stderr"
      }
      for (h = 1; h <= qn; h++) {
        p = queue[h]; if (p in in_closure) continue
        in_closure[p] = 1; print p
        ng = split(deps[p], groups, ",")
        for (g = 1; g <= ng; g++) {
          na = split(groups[g], alts, "|"); targets = ""
          for (a = 1; a <= na; a++) {
            t = resolve(bare(alts[a]))
            if (a == 1 && t != "") { targets = t; break }
            targets = targets " " t
          }
          nt = split(targets, tg, " ")
          for (k = 1; k <= nt; k++) if (!(tg[k] in in_closure)) queue[++qn] = tg[k]
        }
      }
    }' >"$tmp/closure"

# ---- 4. Verdict, in the order the files were collected.
awk -F'\t' -v closure="$tmp/closure" -v owned="$tmp/owned" -v listing="$list_files" \
    -v list_name="$pkg_list" -v build="$build" '
  BEGIN {
    while ((getline c < closure) > 0) { inc[c] = 1; ninc++ }
    while ((getline line < owned) > 0) { split(line, f, "\t"); own[f[1]] = f[2] }
  }
  {
    path = $0
    if (!(path in own)) { unowned++; if (listing) print "- " path; next }
    if (listing) print own[path] " " path
    n = split(own[path], o, ","); ok = 0
    for (k = 1; k <= n; k++) { used[o[k]] = 1; if (o[k] in inc) ok = 1 }
    files++
    if (ok) next
    name = own[path]; gsub(",", " or ", name)
    if (!(name in first)) { first[name] = path; order[++nmiss] = name }
    else more[name]++
  }
  END {
    for (p in used) nused++
    for (i = 1; i <= nmiss; i++) {
      p = order[i]
      printf "%s: %s is read by the build but the package is not in %s nor a dependency of its packages%s\n",
        p, first[p], list_name, more[p] ? sprintf(" (%d more files)", more[p]) : "" > "/dev/stderr"
    }
    if (nmiss) {
      printf "check-deps: FAILED: %d package(s) used by %s are missing from %s\n", nmiss, build, list_name > "/dev/stderr"
      exit 1
    }
    printf "check-deps: OK: %d system files read by %s come from %d packages, all in the closure of %s (%d packages); %d files owned by no package ignored\n",
      files, build, nused, list_name, ninc, unowned
  }' "$tmp/files"
