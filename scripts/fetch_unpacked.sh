#!/usr/bin/env bash
# Unpacks a Debian package into a folder without installing it, unless its
# program is there already, and prints the program's path. For the servers the
# tests run as peers (chronyd, node_exporter, promtool): installing their packages would
# start, or replace, a service of the machine. The libraries the program links
# are ordinary packages, in scripts/packages-test.txt.
# Usage: scripts/fetch_unpacked.sh <package> <program's path in it> <folder>
set -euo pipefail
package=$1 program=$3/$2 folder=$3

if [ ! -x "$program" ]; then
  download=$(mktemp -d)
  trap 'rm -rf "$download"' EXIT
  # As root apt downloads as its own user _apt, which must be able to write there.
  [ "$(id -u)" -ne 0 ] || chown _apt "$download"
  (cd "$download" && apt-get download "$package")
  mkdir -p "$folder"
  dpkg-deb -x "$download"/"${package}"_*.deb "$folder"
fi

if ldd "$program" | grep 'not found' >&2; then
  echo "$program needs the libraries above: add their packages to scripts/packages-test.txt" >&2
  exit 1
fi
echo "$program"
