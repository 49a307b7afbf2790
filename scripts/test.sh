#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the suite; the suite
# again under AddressSanitizer and UndefinedBehaviorSanitizer; each fuzz target
# for a bounded time; and the benchmark in its short form, which judges no
# figure but must be able to measure. --quick runs the suite alone.
# The tests' chronyd is unpacked into build/tools/chrony, never installed.
# Run as root: the network tests serve NTP on port 123 of loopback addresses.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
quick=0
[ "${1:-}" = "--quick" ] && quick=1

bash "$root/scripts/setup.sh" test
bash "$root/scripts/build.sh" "$root/build" -DBUILD_TESTING=ON -DPENDRAKE_BENCH=ON
ctest --test-dir "$root/build" --output-on-failure -j 2
[ $quick -eq 1 ] && exit 0

bash "$root/scripts/sanitize.sh" "$root/build-asan"
bash "$root/scripts/fuzz.sh" 60 "$root/build-fuzz"
bash "$root/scripts/bench.sh" --short --build "$root/build"
