#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (the whole project instrumented
# for coverage, under AddressSanitizer and UndefinedBehaviorSanitizer) in their
# own folder, and runs each for a bounded time starting from the committed seed
# corpus in fuzz/corpus/<target>. Fails when a target finds a crash, a report
# of a sanitizer, a leak, a failed check or an input that runs too long.
# Usage: scripts/fuzz.sh [seconds-per-target] [build-dir]   (defaults: 60, build-fuzz/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}
build=${2:-$root/build-fuzz}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DPENDRAKE_SANITIZE=ON -DPENDRAKE_FUZZ=ON -DPENDRAKE_BENCH=OFF -DBUILD_TESTING=OFF >/dev/null
targets=(parse_ntp_hex_fuzzer session_core_fuzzer reply_path_fuzzer nts_ke_records_fuzzer
  nts_reply_fuzzer)
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

export ASAN_OPTIONS="detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1"
export LSAN_OPTIONS="suppressions=$root/scripts/lsan.supp:print_suppressions=0"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export QT_QPA_PLATFORM=offscreen

declare -A max_len=([parse_ntp_hex_fuzzer]=256 [session_core_fuzzer]=4096 [reply_path_fuzzer]=2048
  [nts_ke_records_fuzzer]=4096 [nts_reply_fuzzer]=512)
for target in "${targets[@]}"; do
  # New inputs go to a corpus in the build folder; the committed seeds are only read.
  corpus="$build/corpus/$target"
  artifacts="$build/artifacts/$target/"
  mkdir -p "$corpus" "$artifacts"
  log="$build/$target.log"
  echo "== $target: ${seconds}s from fuzz/corpus/$target"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
      -max_len="${max_len[$target]}" -print_final_stats=1 -artifact_prefix="$artifacts" \
      "$corpus" "$root/fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "== $target FAILED; the input is in $artifacts" >&2
    exit 1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec|new_units_added|peak_rss_mb)' "$log"
  grep -E '#[0-9]+.*(DONE|cov:)' "$log" | tail -n 1
done
