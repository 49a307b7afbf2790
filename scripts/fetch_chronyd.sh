#!/usr/bin/env bash
# Unpacks chronyd from Debian's chrony package into a folder (build/tools/chrony
# unless given) without installing the package, unless it is there already, and
# prints its path. The tests and the benchmark run it from there (CMake's
# PENDRAKE_CHRONYD). Installing chrony would replace the machine's time service;
# the libraries chronyd links are ordinary packages, in scripts/packages-test.txt.
# Usage: scripts/fetch_chronyd.sh [folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/scripts/fetch_unpacked.sh" chrony usr/sbin/chronyd "${1:-$root/build/tools/chrony}"
