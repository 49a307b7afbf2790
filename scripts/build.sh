#!/usr/bin/env bash
# Configures and builds the project in build/ (or the folder given as $1); any
# further arguments go to CMake's configuration (-DBUILD_TESTING=OFF, ...).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build}
shift || true
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"
