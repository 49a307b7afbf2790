#!/usr/bin/env bash
# What the install rules and the Debian package put on a machine.
#   install_layout_test.sh layout  <build dir> <version> <app id>
#     installs into a staging folder and checks every file, the program's
#     --help and --version, its manual page and the metrics service and timer
#     (with systemd-analyze verify), then runs the desktop entry and AppStream
#     validators on what was installed;
#   install_layout_test.sh package <build dir> <version> <app id>
#     builds the .deb from the build folder, checks its control fields, files,
#     dependencies and that it enables nothing, and has lintian, Debian's own checker, find no error
#     and no warning in it.
# Exits 77 (skipped) when a validator or packaging tool is not installed.
set -euo pipefail
mode=$1 build=$2 version=$3 id=$4

need() {
  command -v "$1" >/dev/null || { echo "SKIP: $1 is not installed ($2)"; exit 77; }
}
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Everything the program installs under /usr, and nothing more.
expected_files() {
  printf '%s\n' \
    bin/pendrake \
    share/man/man1/pendrake.1.gz \
    share/bash-completion/completions/pendrake \
    share/doc/pendrake/copyright \
    share/doc/pendrake/changelog.Debian.gz \
    share/lintian/overrides/pendrake \
    share/applications/$id.desktop \
    share/metainfo/$id.metainfo.xml \
    share/icons/hicolor/scalable/apps/$id.svg \
    share/icons/hicolor/16x16/apps/$id.png \
    share/icons/hicolor/24x24/apps/$id.png \
    share/icons/hicolor/32x32/apps/$id.png \
    share/icons/hicolor/48x48/apps/$id.png \
    share/icons/hicolor/256x256/apps/$id.png \
    lib/systemd/system/pendrake-metrics@.service \
    lib/systemd/system/pendrake-metrics@.timer \
    share/doc/pendrake/examples/pendrake-nagios.cfg \
    share/doc/pendrake/examples/pendrake-icinga2.conf | sort
}

# A PNG's width and height, from its header.
png_size() {
  local w h
  w=$(od -An -tu4 --endian=big -j16 -N4 "$1" | tr -d ' ')
  h=$(od -An -tu4 --endian=big -j20 -N4 "$1" | tr -d ' ')
  echo "${w}x${h}"
}

check_tree() {  # <folder that stands for /usr>
  local usr=$1
  diff <(expected_files) <(cd "$usr" && find . -type f -o -type l | sed 's|^\./||' | sort) ||
    fail "installed files differ from the expected list (< expected, > installed)"
  [ -x "$usr/bin/pendrake" ] || fail "bin/pendrake is not executable"
  for png in "$usr"/share/icons/hicolor/*x*/apps/$id.png; do
    local folder
    folder=$(basename "$(dirname "$(dirname "$png")")")
    [ "$(png_size "$png")" = "$folder" ] || fail "$png is $(png_size "$png"), not $folder"
  done
  grep -q '<svg' "$usr/share/icons/hicolor/scalable/apps/$id.svg" || fail "the scalable icon is no SVG"

  local desktop=$usr/share/applications/$id.desktop
  grep -qx "Exec=pendrake" "$desktop" || fail "the desktop entry does not start bin/pendrake"
  grep -qx "Icon=$id" "$desktop" || fail "the desktop entry's icon is not the installed one"
  local metainfo=$usr/share/metainfo/$id.metainfo.xml
  grep -q "<id>$id</id>" "$metainfo" || fail "metainfo id is not $id"
  grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "metainfo does not launch $id.desktop"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo has no release $version"
  grep -q '<screenshot type="default">' "$metainfo" || fail "metainfo has no screenshot"

  # The program answers --help and --version without a display, as GNU programs do.
  local help version_out status=0
  help=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$usr/bin/pendrake" --help) ||
    fail "pendrake --help failed"
  [ "$(head -n 1 <<<"$help")" = "Usage: pendrake [OPTION]" ] || fail "--help: $help"
  grep -qE '^  -V, --version +output version information and exit$' <<<"$help" ||
    fail "--help does not list --version: $help"
  version_out=$("$usr/bin/pendrake" --version) || fail "pendrake --version failed"
  [ "$(head -n 1 <<<"$version_out")" = "pendrake (Pendrake) $version" ] ||
    fail "--version: $version_out"
  "$usr/bin/pendrake" --server 127.0.0.1 >/dev/null 2>"$work/refusal" || status=$?
  [ $status -eq 2 ] && grep -qxF "Try 'pendrake --help' for more information." "$work/refusal" ||
    fail "an unknown option gave status $status: $(cat "$work/refusal")"

  # The manual page renders without a complaint from man or groff, and says
  # what the program is.
  local page=$usr/share/man/man1/pendrake.1.gz
  MANWIDTH=80 man -l "$page" >"$work/page.txt" 2>"$work/page.err" || fail "man -l $page"
  [ ! -s "$work/page.err" ] || fail "man -l: $(cat "$work/page.err")"
  head -n 5 "$work/page.txt"
  grep -qE '^ +pendrake - measure how far the clock is from an NTP server' "$work/page.txt" ||
    fail "the manual page has no NAME line for pendrake"
  grep -qE '^ +-V, --version$' "$work/page.txt" || fail "the manual page does not list --version"

  check_metrics_units "$usr"
}

# The metrics service and timer: a template per server that writes into
# Debian's node_exporter textfile folder with the installed program, and that
# systemd's own checker passes (with the program and the manual page where
# they were installed), where systemd-analyze is there.
check_metrics_units() {  # <folder that stands for /usr>
  local usr=$1 units=$1/lib/systemd/system
  grep -qxF 'ExecStart=/usr/bin/pendrake --query %I --metrics /var/lib/prometheus/node-exporter/pendrake-%i.prom' \
    "$units/pendrake-metrics@.service" || fail "the metrics service does not run /usr/bin/pendrake into the textfile folder"
  grep -qxF 'ProtectClock=yes' "$units/pendrake-metrics@.service" || fail "the metrics service may reach the clock"
  grep -qxF 'SuccessExitStatus=1 3 4 143' "$units/pendrake-metrics@.service" ||
    fail "the metrics service counts a lost reply or a stop as its failure"
  grep -qxF 'OnCalendar=minutely' "$units/pendrake-metrics@.timer" || fail "the metrics timer is not every minute"
  grep -qxF 'FixedRandomDelay=yes' "$units/pendrake-metrics@.timer" ||
    fail "the metrics timer asks at the same second on every machine"
  grep -qF '$HOSTADDRESS$' "$usr/share/doc/pendrake/examples/pendrake-nagios.cfg" ||
    fail "the Nagios example does not check \$HOSTADDRESS\$"
  if ! command -v systemd-analyze >/dev/null; then
    echo "(no systemd-analyze: the metrics units were not verified)"
    return
  fi
  mkdir -p "$work/units"
  for unit in pendrake-metrics@.service pendrake-metrics@.timer; do
    sed "s|/usr/bin/pendrake|$usr/bin/pendrake|" "$units/$unit" >"$work/units/$unit"
  done
  # It warns of an unknown key or a bad value and still exits 0: any word from it fails.
  MANPATH=$usr/share/man systemd-analyze verify "$work/units/pendrake-metrics@.service" \
    "$work/units/pendrake-metrics@.timer" >"$work/verify.txt" 2>&1 || true
  [ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify: $(cat "$work/verify.txt")"
  # Instances named as systemd-escape writes them, colons and all; verify
  # takes "template:instance name" for a unit file under another name.
  local server unit instance
  for server in '[2001:db8::1]:8123' 'fe80::1%eth0' 'ntp-1.example.org'; do
    for unit in pendrake-metrics@.service pendrake-metrics@.timer; do
      instance=$(systemd-escape --template "$unit" "$server")
      MANPATH=$usr/share/man systemd-analyze verify "$work/units/$unit:$instance" \
        >"$work/verify.txt" 2>&1 || fail "systemd-analyze verify $instance: $(cat "$work/verify.txt")"
      [ ! -s "$work/verify.txt" ] || fail "systemd-analyze verify $instance: $(cat "$work/verify.txt")"
    done
  done
  # The hardening systemd's own assessment asks for: exposure 2.0 at most
  # (1.5 when written; 3.8 before the sandboxing was completed).
  systemd-analyze security --offline=yes --threshold=20 --no-pager \
    "$work/units/pendrake-metrics@.service" >"$work/security.txt" 2>&1 ||
    fail "systemd-analyze security: $(tail -1 "$work/security.txt")"
}

case $mode in
  layout)
    need desktop-file-validate "Debian package desktop-file-utils"
    need appstreamcli "Debian package appstream"
    need man "Debian package man-db"
    DESTDIR=$work/stage cmake --install "$build" --prefix /usr >/dev/null
    check_tree "$work/stage/usr"
    desktop-file-validate "$work/stage/usr/share/applications/$id.desktop" ||
      fail "desktop-file-validate"
    appstreamcli validate --no-net "$work/stage/usr/share/metainfo/$id.metainfo.xml" ||
      fail "appstreamcli validate"
    # The metainfo together with the desktop entry and icons it refers to.
    appstreamcli validate-tree --no-net "$work/stage" || fail "appstreamcli validate-tree"
    ;;
  package)
    need cpack "Debian package cmake"
    need dpkg-deb "Debian package dpkg"
    need dpkg-shlibdeps "Debian package dpkg-dev"
    need lintian "Debian package lintian"
    need man "Debian package man-db"
    (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null) ||
      fail "cpack"
    deb=$(ls "$work"/out/*.deb)
    [ "$(dpkg-deb -f "$deb" Package)" = pendrake ] || fail "package name"
    # The program's version and the package's own revision of it.
    package_version=$(dpkg-deb -f "$deb" Version)
    [ "$package_version" = "$version-1" ] || fail "package version $package_version"
    [ "$(basename "$deb")" = "pendrake_${package_version}_$(dpkg --print-architecture).deb" ] ||
      fail "package file name $(basename "$deb")"
    # A summary and a long description, whose lines CMake's list separator
    # ';' once began.
    description=$(dpkg-deb -f "$deb" Description)
    echo "Description: $description"
    grep -q '^ *;' <<<"$description" && fail "the description has a stray ';'"
    [ "$(wc -l <<<"$description")" -ge 2 ] || fail "the description has no long part"
    depends=$(dpkg-deb -f "$deb" Depends)
    echo "Depends: $depends"
    for library in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6 libqt6dbus6; do
      tr ',' '\n' <<<"$depends" | sed 's/^ *//; s/ .*//' | grep -xF "$library" >/dev/null ||
        fail "Depends lacks $library"
    done
    dpkg-deb -x "$deb" "$work/root"
    check_tree "$work/root/usr"
    # The changelog's latest entry is this package's version.
    zcat "$work/root/usr/share/doc/pendrake/changelog.Debian.gz" >"$work/changelog"
    [ "$(dpkg-parsechangelog -l "$work/changelog" -S Version)" = "$package_version" ] ||
      fail "the changelog's latest entry is not $package_version"
    # Nothing is enabled or started on install: no maintainer script, nothing in /etc.
    if dpkg-deb --ctrl-tarfile "$deb" | tar -t | grep -E '(pre|post)(inst|rm)$'; then
      fail "the package has maintainer scripts"
    fi
    [ ! -e "$work/root/etc" ] || fail "the package installs into /etc: $(find "$work/root/etc")"
    # Errors and warnings fail; informational tags are shown, and left.
    lintian --fail-on error,warning --display-info "$deb" || fail "lintian"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
echo "OK: $mode"
