#!/usr/bin/env bash
# Builds the Debian package: installs what is missing, configures a release
# build without tests in build-deb/ (or the folder given as $1), and leaves
# pendrake_<version>_<arch>.deb there. Install it with
#   apt install ./build-deb/pendrake_*.deb
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build-deb}
bash "$root/scripts/setup.sh" run
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DPENDRAKE_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
(cd "$build" && cpack -G DEB)
deb=$(ls "$build"/pendrake_*.deb)
dpkg-deb --info "$deb"
dpkg-deb --contents "$deb"
# Debian's own checker, where it is installed (scripts/setup.sh test installs it).
if command -v lintian >/dev/null; then
  lintian --info "$deb"
fi
echo "Built $deb"
