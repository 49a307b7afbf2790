#!/usr/bin/env bash
# Installs what building and running need and is missing, builds the program
# alone (no tests, no benchmark), and starts Pendrake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh" run
bash "$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=OFF -DPENDRAKE_BENCH=OFF
exec "$root/build/app/pendrake" "$@"
