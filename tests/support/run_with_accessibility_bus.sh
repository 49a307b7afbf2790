#!/bin/bash
# Runs a widget test where Qt's accessibility is live, as on a desktop with a
# screen reader: an X server of its own (Xvfb) and a private session bus that
# carries the AT-SPI bus. Qt's offscreen platform has no accessibility at all,
# so there no accessibility event reaches a test's update handler.
#
#   run_with_accessibility_bus.sh <test program> [arguments...]
#
# Exits 77 (skipped) when a tool is missing. Everything it starts it stops by
# its process id; the private bus ends with the test.
set -u

launcher=/usr/libexec/at-spi-bus-launcher
for tool in Xvfb dbus-run-session "$launcher"; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed (apt-get install xvfb at-spi2-core dbus-daemon)"
    exit 77
  fi
done

# The session bus first, private to this run; then the rest inside it.
if [ "${PENDRAKE_PRIVATE_SESSION_BUS:-}" != 1 ]; then
  PENDRAKE_PRIVATE_SESSION_BUS=1 exec dbus-run-session -- bash "$0" "$@"
fi

work=$(mktemp -d)
xvfb_pid=
launcher_pid=
stop() {
  [ -n "$launcher_pid" ] && kill "$launcher_pid" 2>/dev/null && wait "$launcher_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap stop EXIT

# Xvfb picks a free display and writes its number to the descriptor it is given.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  sleep 0.05
done
if [ ! -s "$work/display" ]; then
  echo "Xvfb did not start:"
  cat "$work/xvfb.log"
  exit 1
fi

# The AT-SPI bus's socket goes under the runtime (or cache) folder; one of
# this run's own keeps runs side by side apart.
mkdir -m 700 "$work/runtime"
export XDG_RUNTIME_DIR="$work/runtime" XDG_CACHE_HOME="$work/cache"
"$launcher" --launch-immediately >"$work/launcher.log" 2>&1 &
launcher_pid=$!

# Under AddressSanitizer: libxkbcommon-x11 hands strndup names that are not
# NUL-terminated, which strict string checks report though strndup reads no
# further than it is told.
[ -n "${ASAN_OPTIONS:-}" ] && export ASAN_OPTIONS="$ASAN_OPTIONS:strict_string_checks=0"

DISPLAY=":$(head -n1 "$work/display")" QT_QPA_PLATFORM=xcb QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$@"
exit $?
