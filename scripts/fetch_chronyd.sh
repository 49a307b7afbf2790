#!/usr/bin/env bash
# Unpacks chronyd from Debian's chrony package into a folder (build/tools/chrony
# unless given) without installing the package, unless it is there already, and
# prints its path. The tests and the benchmark run it from there (CMake's
# PENDRAKE_CHRONYD). Installing chrony would replace the machine's time service;
# the libraries chronyd links are ordinary packages, in scripts/packages-test.txt.
# Usage: scripts/fetch_chronyd.sh [folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
folder=${1:-$root/build/tools/chrony}
chronyd=$folder/usr/sbin/chronyd

if [ ! -x "$chronyd" ]; then
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  # As root apt downloads as its own user _apt, which must be able to write there.
  [ "$(id -u)" -ne 0 ] || chown _apt "$download"
  (cd "$download" && apt-get download chrony)
  mkdir -p "$folder"
  dpkg-deb -x "$download"/chrony_*.deb "$folder"
fi

if ldd "$chronyd" | grep 'not found' >&2; then
  echo "$chronyd needs the libraries above: add their packages to scripts/packages-test.txt" >&2
  exit 1
fi
echo "$chronyd"
