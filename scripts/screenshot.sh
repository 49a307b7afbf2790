#!/usr/bin/env bash
# Renders the main dialog as it opens into docs/screenshot.png, headless (Qt's
# offscreen platform), with a fixed clock so the picture only changes when the
# dialog does. Usage: scripts/screenshot.sh [BUILD_DIR]   (default: build)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" --target pendrake_screenshot -j2
mkdir -p "$root/docs"
QT_QPA_PLATFORM=offscreen "$build/app/pendrake_screenshot" "$root/docs/screenshot.png"
echo "wrote $root/docs/screenshot.png"
