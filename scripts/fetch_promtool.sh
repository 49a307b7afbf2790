#!/usr/bin/env bash
# Unpacks promtool from Debian's prometheus package into a folder
# (build/tools/prometheus unless given) without installing the package, whose
# service would start, and prints its path. The metrics tests run only its
# `promtool check metrics`, Prometheus's own lint of the text format, on the
# files every way a query ends writes (CMake's PENDRAKE_PROMTOOL); the server
# in the package is never started.
# Usage: scripts/fetch_promtool.sh [folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/scripts/fetch_unpacked.sh" prometheus usr/bin/promtool \
  "${1:-$root/build/tools/prometheus}"
