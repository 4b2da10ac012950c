#!/usr/bin/env bash
# package_test.sh BUILD_DIR: the Debian package of the build, as a user gets it. Builds it with cpack,
# checks it with lintian (no errors), installs it with apt-get, finds `tovek` on the PATH, its entry and
# its icon, and the tovek: link handler as a new user's desktop sees it, runs it in a desktop session, then
# removes it and checks that nothing of it is left. It installs a system package, so it runs only as root with TOVEK_PACKAGE_TEST=1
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
# The installed program in a desktop session of its own: its window comes up, it finds its exec helper and
# its page extension, and it leaves the desktop entry to the package instead of writing one of its own.
log=$home/run.log
TOVEK_SESSION_TIMEOUT=120 "$source/scripts/with-session" desktop bash -c '
  tovek > "$1" 2>&1 &
  pid=$!
  shown=0
  for _ in $(seq 1 600); do
    if xdotool search --onlyvisible --pid "$pid" --name "^Tovek$" >/dev/null 2>&1; then shown=1; break; fi
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -TERM "$pid" 2>/dev/null
  wait "$pid"
  [ "$shown" = 1 ] || { echo "no window came up"; exit 1; }
  [ ! -e "$XDG_DATA_HOME/applications/$2.desktop" ] || { echo "it wrote a per-user desktop entry"; exit 1; }
' bash "$log" "$id" || fail "the installed program in a session: $(cat "$log")"
! grep -q "exec helper not found" "$log" || fail "the installed program finds no exec helper"
! grep -q "page extension was not found" "$log" || fail "the installed program finds no page extension"

mapfile -t files < <(dpkg -L tovek | while IFS= read -r f; do [ -d "$f" ] || printf '%s\n' "$f"; done)
echo "installed: ${#files[@]} files"

echo "== remove"
DEBIAN_FRONTEND=noninteractive apt-get remove -y -q tovek >/dev/null
! command -v tovek >/dev/null || fail "tovek is still on the PATH after removal"
for f in "${files[@]}"; do [ ! -e "$f" ] || fail "left after removal: $f"; done
handler=$(env HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_DATA_HOME="$home/.local/share" \
              XDG_DATA_DIRS=/usr/local/share:/usr/share XDG_CURRENT_DESKTOP= \
              xdg-mime query default x-scheme-handler/tovek)
[ -z "$handler" ] || fail "a tovek: handler is still registered: $handler"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "package: all checks passed"
