#!/usr/bin/env bash
# package_test.sh BUILD_DIR: the Debian package of the build, as a user gets it. Builds it with cpack,
# checks it with lintian (no errors), installs it with apt-get, finds `tovek` on the PATH, its entry and
# its icon, and the tovek: link handler as a new user's desktop sees it, runs it in a desktop session with an
# https application and compares what it loaded with the package's dependencies, then removes it and checks
# that nothing of it is left. It installs a system package, so it runs only as root with TOVEK_PACKAGE_TEST=1
# (CI's throwaway machine) and is skipped (exit 77) elsewhere.
set -euo pipefail
build=${1:?usage: package_test.sh BUILD_DIR}
if [ "${TOVEK_PACKAGE_TEST:-}" != 1 ] || [ "$(id -u)" -ne 0 ]; then
  echo "package_test: skipped: it installs and removes a system package, so it runs only as root with" \
       "TOVEK_PACKAGE_TEST=1, on a throwaway machine such as CI's"
  exit 77
fi
build=$(cd "$build" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
id=$(sed -n 's/^TOVEK_APP_ID:STRING=//p' "$build/CMakeCache.txt")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
home=$(mktemp -d "${TMPDIR:-/tmp}/tovek-package.XXXXXX")
trap 'rm -rf "$home"' EXIT

rm -f "$build"/tovek_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
debs=("$build"/tovek_*_amd64.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "package_test: cpack made no single package" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb"), $(du -k "$deb" | cut -f1) KiB"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
[[ $depends == *libwebkit2gtk-4.1-0* && $depends == *libssl3* ]] || fail "Depends lacks the libraries: $depends"
# The system's certificate store and the SVG loader of the window's icon, which no library links to.
[[ $depends == *ca-certificates* && $depends == *librsvg2-common* ]] || fail "Depends lacks what the program loads: $depends"

echo "== lintian"
lintian --fail-on error --info --display-info "$deb" || fail "lintian reports errors"

echo "== install"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >/dev/null
[ "$(command -v tovek)" = /usr/bin/tovek ] || fail "tovek is not /usr/bin/tovek on the PATH: $(command -v tovek || true)"
version=$(dpkg-deb -f "$deb" Version)
[ "$(env -u DISPLAY -u WAYLAND_DISPLAY tovek --version)" = "tovek ${version%%~*}" ] || fail "tovek --version"
[ -f "/usr/share/applications/$id.desktop" ] || fail "no /usr/share/applications/$id.desktop"
[ -f "/usr/share/icons/hicolor/scalable/apps/$id.svg" ] || fail "no icon"
[ -x /usr/libexec/tovek/tovek-exec-helper ] || fail "no exec helper in /usr/libexec/tovek"
# A new user's view: the entry's MimeType through the system's mimeinfo.cache (the package's trigger).
handler=$(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
              XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CURRENT_DESKTOP= \
              xdg-mime query default x-scheme-handler/tovek)
[ "$handler" = "$id.desktop" ] || fail "the tovek: handler is '$handler', not $id.desktop"
# The installed program in a desktop session of its own, its application on https from loopback with the
# tests' CA in the system's store: its window comes up with its icon, the page loads, it finds its exec
# helper and its page extension, and it leaves the desktop entry to the package instead of writing one.
material=$build/test-material
ca=/usr/local/share/ca-certificates/tovek-package-test.crt
cp "$material/ca.pem" "$ca"
update-ca-certificates >/dev/null 2>&1
# Without --fresh the links to a removed local certificate stay behind.
trap 'rm -f "$ca"; update-ca-certificates --fresh >/dev/null 2>&1 || true; rm -rf "$home"' EXIT
run=$home/run
TOVEK_SESSION_TIMEOUT=180 "$source/scripts/with-session" desktop bash -c '
  bash "$1/tests/program/run_installed.sh" "$2" "$3" tovek || exit 1
  [ ! -e "$XDG_DATA_HOME/applications/$4.desktop" ] || { echo "it wrote a per-user desktop entry"; exit 1; }
' bash "$source" "$run" "$material" "$id" || fail "the installed program in a session"
rm -f "$ca"
update-ca-certificates --fresh >/dev/null 2>&1
[ -z "$(find /etc/ssl/certs -xtype l)" ] || fail "links to a removed certificate are left in /etc/ssl/certs"

# What the running program loaded (its libraries, GIO modules, pixbuf loaders, in every process) must come
# with the package's own dependencies, not from what happens to be installed here.
grep -q '/gio/modules/libgiognutls\.so$' "$run/loaded.txt" || fail "no GIO TLS module was loaded"
grep -q '/loaders/libpixbufloader-svg\.so$' "$run/loaded.txt" || fail "no SVG pixbuf loader was loaded"
# The closure of Depends (every alternative, every provider): the packages apt prints unindented.
apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks --no-replaces \
  --no-enhances tovek | grep -v -e '^ ' -e '^<' | sort -u > "$home/needed.txt"
packages=()
while IFS= read -r object; do
  # dpkg names some libraries by their path before /usr was merged.
  owner=$( { dpkg-query -S "$object" 2>/dev/null || dpkg-query -S "${object#/usr}" 2>/dev/null; } | head -n 1 |
           cut -d: -f1 | cut -d, -f1) || true
  [ -n "$owner" ] || { echo "loaded, of no package: $object"; continue; }
  [ "$owner" != tovek ] || continue
  packages+=("$owner")
  grep -qx "$owner" "$home/needed.txt" || fail "$object (of $owner) is loaded, but the package does not depend on $owner"
done < "$run/loaded.txt"
echo "loaded: $(wc -l < "$run/loaded.txt") shared objects of $(printf '%s\n' "${packages[@]}" | sort -u | wc -l) packages, each a dependency"

mapfile -t files < <(dpkg -L tovek | while IFS= read -r f; do [ -d "$f" ] || printf '%s\n' "$f"; done)
echo "installed: ${#files[@]} files"

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tovek >/dev/null
! command -v tovek >/dev/null || fail "tovek is still on the PATH after removal"
for f in "${files[@]}"; do [ ! -e "$f" ] || fail "left after removal: $f"; done
# No configuration files and no purge step: dpkg forgets it at once, so a later purge has nothing to do.
status=$(dpkg-query -W -f='${Status}' tovek 2>/dev/null || true)
[ -z "$status" ] || [ "$status" = "unknown ok not-installed" ] || fail "dpkg still knows tovek after removal: $status"
handler=$(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
              XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CURRENT_DESKTOP= \
              xdg-mime query default x-scheme-handler/tovek)
[ -z "$handler" ] || fail "a tovek: handler is still registered: $handler"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package: all checks passed"
