#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark: Pendrake next to
# ntpdig, sntp and a blocking-socket probe against chronyd on loopback, each
# after the same idle time, plus the shipped program on Xvfb (the rows as it
# shows them, and its cost) and headless; then the same clients and
# chronyd -Q through the path emulator on the eight paths of
# bench/benchmark_paths.cpp, 24 runs a path, in five labs side by side (each its
# own chronyd and relay address): sessions of 10 requests recorded into
# bench/recordings/path_lab.txt.gz and of 4 into path_lab_4.txt.gz, and the
# path tables replayed from them (build/bench/pendrake_replay) beside the
# simulated ones (400 sessions a path and length). About 50 minutes; the full
# form rewrites the tables in docs/benchmarks.md.
# Usage: scripts/bench.sh [--short] [--build DIR]
#   --short  the quick form CI runs (2-request sessions and one LAN run through
#            the path emulator, its recording replayed, and one round of the
#            NTS comparison; about 2 minutes); writes no
#            docs and no recording, and no figure is judged, only that the run
#            could measure.
# Needs root: chronyd serves port 123 (always with -x, so the clock is never touched);
# it runs from build/tools/chrony (scripts/fetch_chronyd.sh), not an installed chrony.
# Needs Xvfb (package xvfb), started on a display it picks, without TCP.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build
short=0
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=1 ;;
    --build) build=$2; shift ;;
    *) echo "usage: $0 [--short] [--build DIR]" >&2; exit 2 ;;
  esac
  shift
done

bash "$root/scripts/setup.sh" test
bash "$root/scripts/build.sh" "$build" -DPENDRAKE_BENCH=ON \
  -DPENDRAKE_CHRONYD="$root/build/tools/chrony/usr/sbin/chronyd"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

if [ $short -eq 1 ]; then
  "$build/bench/pendrake_bench" --short --record "$work/short.txt"
  "$build/bench/pendrake_replay" "$work/short.txt" > /dev/null
  # One round of NTS beside plain and of the waits (about a minute).
  "$build/bench/pendrake_nts_bench" 1 > /dev/null
  exit 0
fi

"$build/bench/pendrake_bench" --no-paths --markdown "$work/table.md"

# The paths in two labs side by side, each with its own chronyd and relay; the
# same seed, so each path draws what it would draw alone.
seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
# Lab K's paths and session length; the same seed, so each path draws what it
# would draw alone.
labs=("1 0,1 10" "2 2,3,4 10" "3 5,6,7 10" "4 0,1,2,3 4" "5 4,5,6,7 4")
pids=()
for lab in "${labs[@]}"; do
  set -- $lab
  "$build/bench/pendrake_bench" --paths-only --lab "$1" --paths "$2" --path-requests "$3" \
    --seed "$seed" --record "$work/lab$1.txt" > "$work/lab$1.md" 2> "$work/lab$1.log" &
  pids+=($!)
done
status=0
for pid in "${pids[@]}"; do
  wait "$pid" || status=1
done
# What the labs recorded is kept even when one of them met a problem.
recording=$root/bench/recordings/path_lab.txt.gz
recording4=$root/bench/recordings/path_lab_4.txt.gz
if [ -s "$work/lab1.txt" ] && [ -s "$work/lab2.txt" ] && [ -s "$work/lab3.txt" ]; then
  cat "$work/lab1.txt" "$work/lab2.txt" "$work/lab3.txt" | gzip -9n > "$recording"
  echo "$recording written"
fi
if [ -s "$work/lab4.txt" ] && [ -s "$work/lab5.txt" ]; then
  cat "$work/lab4.txt" "$work/lab5.txt" | gzip -9n > "$recording4"
  echo "$recording4 written"
fi
if [ $status -ne 0 ]; then
  cat "$work"/lab*.md "$work"/lab*.log >&2
  echo "a path lab could not measure; docs/benchmarks.md not written" >&2
  exit 1
fi

# The table between the markers in docs/benchmarks.md is replaced by this run's.
{
  echo "<!-- TABLE BEGIN -->"
  cat "$work/table.md"
  echo; echo "#### Live, sessions of 10 requests"
  "$build/bench/pendrake_replay" "$recording"
  echo; echo "#### Live, sessions of 4 requests"
  "$build/bench/pendrake_replay" "$recording4"
  for rows in 4 10; do
    echo; echo "#### Simulated, sessions of $rows requests"
    "$build/bench/pendrake_replay" --simulate --rows "$rows"
  done
  echo "<!-- TABLE END -->"
} > "$work/block.md"
doc=$root/docs/benchmarks.md
awk -v table="$work/block.md" '
  /<!-- TABLE BEGIN -->/ { while ((getline line < table) > 0) print line; skip = 1; next }
  /<!-- TABLE END -->/ { skip = 0; next }
  !skip { print }
' "$doc" > "$doc.new"
mv "$doc.new" "$doc"
echo "docs/benchmarks.md updated"
