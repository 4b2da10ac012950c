#!/usr/bin/env bash
# clean_system_test.sh BUILD_DIR [TREE]: the Debian package of the build on a fresh Debian system: a minimal
# tree made with debootstrap from this machine's own apt sources, the package installed there with
# apt-get --no-install-recommends, the tests' CA added to that system's certificate store, and the
# program started from the tree under Xvfb with a private bus (run_installed.sh: its window and icon, its
# https application page). It mounts and installs as root, so it runs only as root with
# TOVEK_PACKAGE_TEST=1 and is skipped (exit 77) elsewhere. TREE keeps the tree there; by default it goes
# to a temporary folder that is removed afterwards.
set -euo pipefail
build=${1:?usage: clean_system_test.sh BUILD_DIR [TREE]}
if [ "${TOVEK_PACKAGE_TEST:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "clean_system_test: skipped: it makes a Debian system with debootstrap and installs into it, so it" \
       "runs only as root with TOVEK_PACKAGE_TEST=1"
  exit 77
fi
build=$(cd "$build" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
# The machine's own mirror of its release (the first one its apt sources name).
mirror=$(bash "$source/scripts/apt-source-entries" /etc/apt "$codename" | sed -n 's/^URIs:[ \t]*//Ip' | head -n 1 |
         awk '{ print $1 }')
[ -n "$mirror" ] || { echo "clean_system_test: no apt source of $codename on this machine" >&2; exit 1; }

keep=${2:-}
if [ -n "$keep" ]; then
  tree=$(mkdir -p "$keep" && cd "$keep" && pwd)
  [ -z "$(ls -A "$tree")" ] || { echo "clean_system_test: $tree is not empty" >&2; exit 1; }
else
  tree=$(mktemp -d /tmp/tovek-clean-system.XXXXXX)
fi
mounts=()
cleanup() {
  local m
  for ((m = ${#mounts[@]} - 1; m >= 0; m--)); do umount "${mounts[m]}" 2>/dev/null || umount -l "${mounts[m]}" || true; done
  # Never remove a tree that still has anything of the machine mounted in it.
  if awk -v t="$tree/" 'index($2 "/", t) == 1 { found = 1 } END { exit !found }' /proc/self/mounts; then
    echo "clean_system_test: $tree still has mounts; left in place" >&2
  elif [ -z "$keep" ]; then
    rm -rf --one-file-system "$tree"
  fi
}
trap cleanup EXIT
in_tree() { chroot "$tree" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive "$@"; }

rm -f "$build"/tovek_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tovek_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "clean_system_test: cpack made no single package" >&2; exit 1; }

echo "== debootstrap $codename from $mirror into $tree"
log=$(mktemp /tmp/tovek-debootstrap.XXXXXX)
debootstrap --variant=minbase "$codename" "$tree" "$mirror" > "$log" 2>&1 || { tail -n 20 "$log" >&2; rm -f "$log"; exit 1; }
rm -f "$log"
mount -t proc proc "$tree/proc" && mounts+=("$tree/proc")
for m in sys dev dev/pts; do mount --bind "/$m" "$tree/$m" && mounts+=("$tree/$m"); done

echo "== install $(basename "${debs[0]}") without recommends"
cp "${debs[0]}" "$tree/root/"
in_tree apt-get update -q >/dev/null
in_tree apt-get install -y -q --no-install-recommends "/root/$(basename "${debs[0]}")" > "$tree/root/install.log" 2>&1 ||
  { tail -n 20 "$tree/root/install.log" >&2; exit 1; }
echo "installed: $(in_tree dpkg-query -W -f='${binary:Package}\n' | wc -l) packages in all"
cp "$build/test-material/ca.pem" "$tree/usr/local/share/ca-certificates/tovek-test.crt"
in_tree update-ca-certificates >/dev/null 2>&1

echo "== run"
run=$(mktemp -d /tmp/tovek-clean-run.XXXXXX)
trap 'cleanup; rm -rf "$run"' EXIT
# The session's folders (HOME, the runtime folder) and the run's are seen at the same paths in the tree;
# the display and the bus are abstract sockets, which the tree shares with the machine.
for m in "$run" /tmp/.X11-unix; do mkdir -p "$tree$m" && mount --bind "$m" "$tree$m" && mounts+=("$tree$m"); done
export tree
TMPDIR=/tmp TOVEK_SESSION_TIMEOUT=240 "$source/scripts/with-session" desktop bash -c '
  mkdir -p "$tree$TOVEK_SESSION_ROOT" && mount --bind "$TOVEK_SESSION_ROOT" "$tree$TOVEK_SESSION_ROOT" || exit 1
  # A bus at a path (not an abstract socket) is seen at the same path too.
  bus=${DBUS_SESSION_BUS_ADDRESS#unix:path=}
  bus=${bus%%,*}
  if [ "$bus" != "$DBUS_SESSION_BUS_ADDRESS" ] && [ -S "$bus" ] && [[ $bus != "$TOVEK_SESSION_ROOT"/* ]]; then
    mkdir -p "$tree$(dirname "$bus")" && touch "$tree$bus" && mount --bind "$bus" "$tree$bus" || exit 1
  else
    bus=
  fi
  rc=0
  bash "$1" "$2" "$3" chroot "$tree" /usr/bin/tovek || rc=$?
  [ -z "$bus" ] || umount -l "$tree$bus"
  umount -l "$tree$TOVEK_SESSION_ROOT"  # its last web processes may still be ending
  exit $rc
' bash "$source/tests/program/run_installed.sh" "$run" "$build/test-material"
echo "clean system: the package installed without recommends shows its window, its icon and an https page"
