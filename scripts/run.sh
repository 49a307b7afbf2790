#!/usr/bin/env bash
# Installs what is missing, builds, and starts Pendrake.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"
bash "$root/scripts/build.sh" "$root/build"
exec "$root/build/app/pendrake" "$@"
