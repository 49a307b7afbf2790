#!/usr/bin/env bash
# Renders the icon's PNGs from its SVGs. Run it after changing an SVG and
# commit the PNGs: the build uses them as they are and needs no renderer.
# Needs rsvg-convert (Debian package librsvg2-bin).
set -euo pipefail
cd "$(dirname "$0")"
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
for size in 16 24 32; do
  rsvg-convert -w "$size" -h "$size" pendrake-small.svg -o "pendrake-$size.png"
done
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" pendrake.svg -o "pendrake-$size.png"
done
