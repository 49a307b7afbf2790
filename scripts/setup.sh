#!/usr/bin/env bash
# Installs from Debian what is missing of scripts/packages-run.txt (`setup.sh run`:
# building and running) or of that and scripts/packages-test.txt (`setup.sh test`:
# the tests, fuzzers and benchmark too). For the tests it also makes a locale with a
# decimal comma and unpacks chronyd into the build folder (scripts/fetch_chronyd.sh)
# rather than installing chrony, whose package would replace the machine's time service,
# and node_exporter and promtool likewise (scripts/fetch_node_exporter.sh,
# scripts/fetch_promtool.sh), whose packages would start their services.
# Nothing installed may remove a package, and the packages that keep the machine's
# time (those that provide time-daemon, systemd-timesyncd among them) must be the
# same afterwards as before; otherwise it fails and says what changed.
# Usage: scripts/setup.sh run|test
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
case ${1:-} in
  run) lists=(run) ;;
  test) lists=(run test) ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

packages=()
for list in "${lists[@]}"; do
  mapfile -t -O ${#packages[@]} packages < <(sed 's/#.*//; s/[[:space:]]//g; /^$/d' \
    "$root/scripts/packages-$list.txt")
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# The installed packages that provide time-daemon, one a line.
time_daemons() {
  dpkg-query -W -f='${db:Status-Abbrev} ${Package} ${Provides}\n' |
    awk 'substr($1, 2, 1) == "i" && / time-daemon([ ,(]|$)/ { print $2 }' | sort
}
time_daemons_before=$(time_daemons)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  $sudo apt-get update
  # --no-remove: a package that conflicts with an installed one (as chrony does
  # with systemd-timesyncd) stops the install instead of removing that one.
  $sudo env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y --no-install-recommends --no-remove "${missing[@]}"
fi

if [ "${1}" = test ]; then
  # A locale with a decimal comma, so the tests can show that every text form ignores the user's locale.
  if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
    $sudo sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
    grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen ||
      echo 'de_DE.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
    $sudo locale-gen >/dev/null
  fi
  # A package list too old for the archive's chrony is brought up to date once.
  bash "$root/scripts/fetch_chronyd.sh" >/dev/null ||
    { $sudo apt-get update && bash "$root/scripts/fetch_chronyd.sh" >/dev/null; }
  bash "$root/scripts/fetch_node_exporter.sh" >/dev/null ||
    { $sudo apt-get update && bash "$root/scripts/fetch_node_exporter.sh" >/dev/null; }
  bash "$root/scripts/fetch_promtool.sh" >/dev/null ||
    { $sudo apt-get update && bash "$root/scripts/fetch_promtool.sh" >/dev/null; }
fi

time_daemons_after=$(time_daemons)
if [ "$time_daemons_after" != "$time_daemons_before" ]; then
  echo "setup changed what keeps this machine's time (packages providing time-daemon)" >&2
  echo "before: ${time_daemons_before:-none}" | tr '\n' ' ' >&2
  echo >&2
  echo "after: ${time_daemons_after:-none}" | tr '\n' ' ' >&2
  echo >&2
  exit 1
fi
