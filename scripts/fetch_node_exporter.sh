#!/usr/bin/env bash
# Unpacks node_exporter from Debian's prometheus-node-exporter package into a
# folder (build/tools/node-exporter unless given) without installing the
# package, whose service would start, and prints its path. The metrics tests
# run it on loopback to read Pendrake's files with its textfile collector
# (CMake's PENDRAKE_NODE_EXPORTER).
# Usage: scripts/fetch_node_exporter.sh [folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
exec bash "$root/scripts/fetch_unpacked.sh" prometheus-node-exporter \
  usr/bin/prometheus-node-exporter "${1:-$root/build/tools/node-exporter}"
