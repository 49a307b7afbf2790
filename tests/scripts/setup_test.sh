#!/usr/bin/env bash
# The set-up's promises about the machine it runs on.
#   setup_test.sh lists <source dir> <chronyd>
#     From the package lists scripts/setup.sh reads and Debian's package
#     index: the run command brings no test tool, neither command brings a
#     package that provides time-daemon (chrony and the like would replace the
#     machine's time service), and the test list brings every library the
#     unpacked chronyd links. Exits 77 (skipped) without a package index.
#   setup_test.sh guard <source dir>
#     scripts/setup.sh against a stand-in apt and dpkg: it fails when an
#     install changed the packages that provide time-daemon, and never lets
#     apt remove one.
set -euo pipefail
mode=$1 source=$2

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

read_list() {  # <run|test>
  sed 's/#.*//; s/[[:space:]]//g; /^$/d' "$source/scripts/packages-$1.txt"
}

# Every package (and <virtual package>) that installing the given ones may
# bring, each alternative of a dependency included.
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances "$@" | grep -v '^ ' | sort -u
}

case $mode in
  lists)
    chronyd=$3
    command -v apt-cache >/dev/null || { echo "SKIP: no apt-cache"; exit 77; }
    mapfile -t run < <(read_list run)
    mapfile -t test < <(read_list test)
    [ ${#run[@]} -gt 0 ] && [ ${#test[@]} -gt 0 ] || fail "a package list is empty"
    apt-cache show "${run[0]}" >/dev/null 2>&1 ||
      { echo "SKIP: no package index (apt-get update has not run)"; exit 77; }
    # "<package> <section>" for every package of the lists, from one look-up.
    sections=$(apt-cache show --no-all-versions "${run[@]}" "${test[@]}" 2>/dev/null |
      awk '/^Package: / { p = $2 } /^Section: / { print p, $2 }' | sort -u)
    for p in "${run[@]}" "${test[@]}"; do
      grep -q "^$p " <<<"$sections" || fail "$p is no Debian package"
    done

    # A test tool is any package of the test list but the shared libraries
    # (Debian's section "libs") that chronyd needs, which programs share.
    run_closure=$(closure "${run[@]}")
    for p in "${test[@]}"; do
      printf '%s\n' "${run[@]}" | grep -qxF "$p" && fail "$p is in both lists"
      grep -qxF "$p libs" <<<"$sections" && continue
      grep -qxF "$p" <<<"$run_closure" && fail "the run command would install the test tool $p"
    done

    all_closure=$(closure "${run[@]}" "${test[@]}")
    grep -qxF '<time-daemon>' <<<"$all_closure" && fail "a package needs a time daemon"
    providers=$(apt-cache showpkg time-daemon | sed -n '/^Reverse Provides:/,$p' | tail -n +2 |
      awk '{ print $1 }' | sort -u)
    [ -n "$providers" ] || fail "the index names no package that provides time-daemon"
    for p in $providers; do
      grep -qxF "$p" <<<"$all_closure" && fail "the set-up would install $p, which provides time-daemon"
    done

    if [ -x "$chronyd" ]; then
      for library in $(objdump -p "$chronyd" | awk '$1 == "NEEDED" { print $2 }'); do
        owner=$(dpkg-query -S "*/$library" 2>/dev/null | head -n 1 | cut -d: -f1 || true)
        [ -n "$owner" ] || fail "no installed package has $library, which $chronyd needs"
        grep -qxF "$owner" <<<"$all_closure" ||
          fail "$chronyd needs $library from $owner, which the set-up does not install"
      done
    else
      echo "(no chronyd at $chronyd: its libraries were not checked)"
    fi
    ;;

  guard)
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    # The stand-ins: the machine's packages are the lines "<package> <provides>"
    # of $work/state; an install applies $work/change ("+<package> <provides>" or
    # "-<package>") and, like apt with --no-remove, refuses to remove anything.
    mkdir "$work/bin"
    cat >"$work/bin/dpkg-query" <<'STAND_IN'
#!/usr/bin/env bash
state=$PENDRAKE_TEST_STATE
if [ $# -eq 3 ]; then  # -W -f=${Status} <package>
  grep -q "^$3 " "$state" && echo "install ok installed"
  exit 0
fi
while read -r package provides; do echo "ii  $package $provides"; done <"$state"
STAND_IN
    cat >"$work/bin/apt-get" <<'STAND_IN'
#!/usr/bin/env bash
state=$PENDRAKE_TEST_STATE
[ "$1" = update ] && exit 0
no_remove=0
for arg; do [ "$arg" = --no-remove ] && no_remove=1; done
if [ $no_remove -eq 1 ] && grep -q '^-' "$PENDRAKE_TEST_CHANGE"; then
  echo "E: Packages need to be removed but remove is disabled." >&2
  exit 100
fi
while read -r change provides; do
  case $change in
    +*) echo "${change#+} $provides" >>"$state" ;;
    -*) sed -i "/^${change#-} /d" "$state" ;;
  esac
done <"$PENDRAKE_TEST_CHANGE"
STAND_IN
    printf '#!/usr/bin/env bash\nexec "$@"\n' >"$work/bin/sudo"
    chmod +x "$work/bin/"*
    export PENDRAKE_TEST_STATE=$work/state PENDRAKE_TEST_CHANGE=$work/change

    # <name> <what the failure says, or nothing when the set-up passes> <changes...>
    scenario() {
      local name=$1 complaint=$2
      shift 2
      printf 'systemd-timesyncd time-daemon\nlibc6 \n' >"$work/state"
      printf '%s\n' "$@" >"$work/change"
      local status=0
      PATH="$work/bin:$PATH" bash "$source/scripts/setup.sh" run >"$work/log" 2>&1 || status=$?
      if [ -z "$complaint" ] && [ $status -ne 0 ]; then
        cat "$work/log"
        fail "$name: the set-up failed"
      fi
      if [ -n "$complaint" ] && { [ $status -eq 0 ] || ! grep -qF "$complaint" "$work/log"; }; then
        cat "$work/log"
        fail "$name: the set-up did not fail saying '$complaint'"
      fi
      grep -q '^systemd-timesyncd ' "$work/state" || fail "$name: systemd-timesyncd was removed"
      echo "ok: $name"
    }
    scenario "installs build tools" "" "+cmake " "+qt6-base-dev "
    scenario "brings a second time daemon" "changed what keeps this machine's time" \
      "+cmake " "+ntpsec time-daemon"
    scenario "would remove systemd-timesyncd for chrony" "remove is disabled" \
      "-systemd-timesyncd" "+chrony time-daemon"
    ;;

  *)
    fail "unknown mode $mode"
    ;;
esac
echo "OK: $mode"
