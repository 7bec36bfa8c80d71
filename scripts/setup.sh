#!/usr/bin/env bash
# Installs the Debian packages the project needs, when they are missing.
# The list is scripts/packages.txt: one package per line, '#' comments and
# blank lines ignored.
set -euo pipefail
LIST="$(dirname "$0")/packages.txt"
[ -r "$LIST" ] || { echo "setup: cannot read $LIST" >&2; exit 1; }
mapfile -t PACKAGES < <(awk '{ sub(/#.*/, ""); for (i = 1; i <= NF; i++) print $i }' "$LIST")
missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
