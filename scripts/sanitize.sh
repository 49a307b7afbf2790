#!/usr/bin/env bash
# Builds the whole program and its tests under AddressSanitizer (LeakSanitizer
# on) and UndefinedBehaviorSanitizer in their own folder, and runs every test
# there. Any report ends the process that made it, so the test fails, and so
# does this script. Usage: scripts/sanitize.sh [build-dir]   (default build-asan/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-asan}

# chronyd as scripts/fetch_chronyd.sh unpacked it for the main build.
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPENDRAKE_SANITIZE=ON -DPENDRAKE_BENCH=OFF \
  -DPENDRAKE_CHRONYD="$root/build/tools/chrony/usr/sbin/chronyd" >/dev/null
cmake --build "$build" -j "$(nproc)"

# halt_on_error and exitcode make the first report fatal; detect_leaks runs
# LeakSanitizer at exit. The suppressions name leaks inside Qt's own
# libraries only (see the file).
export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:abort_on_error=0:exitcode=23:strict_string_checks=1:detect_stack_use_after_return=1:check_initialization_order=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0:exitcode=23"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=24"
ctest --test-dir "$build" --output-on-failure -j 2
