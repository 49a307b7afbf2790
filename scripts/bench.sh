#!/usr/bin/env bash
# Installs what is missing, builds, and runs the benchmark: Pendrake next to
# ntpdig, sntp and a blocking-socket probe against chronyd on loopback, each
# after the same idle time, plus the shipped program on Xvfb (the rows as it
# shows them, and its cost) and headless; then the same clients and
# chronyd -Q through the path emulator on a LAN and three WAN paths. About
# 20 minutes; the full form rewrites the tables in docs/benchmarks.md.
# Usage: scripts/bench.sh [--short] [--build DIR]
#   --short  the quick form CI runs (2-request sessions and one LAN run through
#            the path emulator, about 45 s); writes no docs, and no figure is
#            judged, only that the run could measure.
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

if [ $short -eq 1 ]; then
  exec "$build/bench/pendrake_bench" --short
fi

table=$(mktemp)
trap 'rm -f "$table"' EXIT
"$build/bench/pendrake_bench" --markdown "$table"
# The table between the markers in docs/benchmarks.md is replaced by this run's.
doc=$root/docs/benchmarks.md
awk -v table="$table" '
  /<!-- TABLE BEGIN -->/ { while ((getline line < table) > 0) print line; skip = 1; next }
  /<!-- TABLE END -->/ { skip = 0; next }
  !skip { print }
' "$doc" > "$doc.new"
mv "$doc.new" "$doc"
echo "docs/benchmarks.md updated"
