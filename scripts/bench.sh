#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark: Pendrake next to
# ntpdig, sntp and a blocking-socket probe against chronyd on loopback, each
# after the same idle time, plus the shipped program on Xvfb (the rows as it
# shows them, and its cost) and headless; then the same clients and
# chronyd -Q through the path emulator on a LAN and four WAN paths, 24 runs a
# path, in two labs side by side (each its own chronyd and relay address), every
# exchange recorded into bench/recordings/path_lab.txt.gz, and the path tables
# replayed from that recording (build/bench/pendrake_replay). About 40 minutes;
# the full form rewrites the tables in docs/benchmarks.md.
# Usage: scripts/bench.sh [--short] [--build DIR]
#   --short  the quick form CI runs (2-request sessions and one LAN run through
#            the path emulator, about 45 s, its recording replayed); writes no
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
  exit 0
fi

"$build/bench/pendrake_bench" --no-paths --markdown "$work/table.md"

# The paths in two labs side by side, each with its own chronyd and relay; the
# same seed, so each path draws what it would draw alone.
seed=$(od -An -N4 -tu4 /dev/urandom | tr -d ' ')
"$build/bench/pendrake_bench" --paths-only --lab 1 --paths 0,1 --seed "$seed" \
  --record "$work/lab1.txt" > "$work/lab1.md" 2> "$work/lab1.log" &
lab1=$!
"$build/bench/pendrake_bench" --paths-only --lab 2 --paths 2,3,4 --seed "$seed" \
  --record "$work/lab2.txt" > "$work/lab2.md" 2> "$work/lab2.log" &
lab2=$!
status=0
wait $lab1 || status=1
wait $lab2 || status=1
# What the labs recorded is kept even when one of them met a problem.
recording=$root/bench/recordings/path_lab.txt.gz
if [ -s "$work/lab1.txt" ] && [ -s "$work/lab2.txt" ]; then
  cat "$work/lab1.txt" "$work/lab2.txt" | gzip -9n > "$recording"
  echo "$recording written"
fi
if [ $status -ne 0 ]; then
  cat "$work/lab1.md" "$work/lab2.md" "$work/lab1.log" "$work/lab2.log" >&2
  echo "a path lab could not measure; docs/benchmarks.md not written" >&2
  exit 1
fi

# The table between the markers in docs/benchmarks.md is replaced by this run's.
{
  echo "<!-- TABLE BEGIN -->"
  cat "$work/table.md"
  "$build/bench/pendrake_replay" "$recording"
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
