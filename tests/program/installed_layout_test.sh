#!/usr/bin/env bash
# installed_layout_test.sh BUILD_DIR: `make install`'s script (cmake --install) of the build into a staging
# folder, then what landed there: the files in their places, the desktop entry through desktop-file-validate,
# the metainfo through appstreamcli, the manual page through groff, and the installed program's command line
# with no display and no session bus (so it can have opened neither); last, `make uninstall`'s script leaves
# neither a file nor a folder behind.
set -euo pipefail
build=${1:?usage: installed_layout_test.sh BUILD_DIR}
id=${TOVEK_APP_ID:?} version=${TOVEK_VERSION:?} profile=${TOVEK_PROFILE:?}
stage=$(mktemp -d "${TMPDIR:-/tmp}/tovek-layout.XXXXXX")
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

source=$(cd "$(dirname "$0")/../.." && pwd)
export INSTALL_RECORD=$stage.record  # not the build's own record of a real `make install`
trap 'rm -rf "$stage" "$stage".{record,record.where,record.dirs,out,err}' EXIT
DESTDIR=$stage bash "$source/scripts/install" install "$build" /usr >/dev/null
usr=$stage/usr
share=$usr/share

for f in bin/tovek libexec/tovek/tovek-exec-helper "share/applications/$id.desktop" "share/icons/hicolor/scalable/apps/$id.svg" \
         "share/metainfo/$id.metainfo.xml" share/man/man1/tovek.1.gz share/doc/tovek/copyright \
         share/doc/tovek/changelog.gz; do
  [ -f "$usr/$f" ] || fail "missing $f"
done
for size in 16 24 32 48 64 128 256 512; do
  png=$share/icons/hicolor/${size}x${size}/apps/$id.png
  # The PNG header's width and height.
  got=$(od -An -tu1 -j16 -N8 "$png" 2>/dev/null | awk '{ print $1*16777216+$2*65536+$3*256+$4 "x" $5*16777216+$6*65536+$7*256+$8 }')
  [ "$got" = "${size}x${size}" ] || fail "icon ${size}x${size} is '${got:-missing}'"
done
if [ "$profile" = dev ]; then
  [ -x "$usr/bin/tovek-devserver" ] || fail "the dev profile installs the devserver"
  for f in request-signer.key server.pem server.key; do
    [ "$(stat -c %a "$share/tovek-devserver/$f" 2>/dev/null)" = 644 ] || fail "the devserver's $f is not installed readable"
  done
  # The installed devserver serves with the installed material, its ready file in the user's runtime folder.
  ready=$XDG_RUNTIME_DIR/tovek-devserver/ready.json
  "$usr/bin/tovek-devserver" serve --web-port 0 --gateway-port 0 >"$stage.out" 2>"$stage.err" &
  devserver=$!
  for _ in $(seq 1 300); do
    [ ! -s "$ready" ] && kill -0 "$devserver" 2>/dev/null || break
    sleep 0.1
  done
  [ -s "$ready" ] || fail "the installed devserver wrote no $ready: $(cat "$stage.err")"
  kill "$devserver" 2>/dev/null || true
  wait "$devserver" 2>/dev/null || true
else
  [ ! -e "$usr/bin/tovek-devserver" ] || fail "a release installs no devserver"
  [ ! -e "$share/tovek-devserver" ] || fail "a release installs the devserver's material"
fi

entry=$share/applications/$id.desktop
out=$(desktop-file-validate "$entry" 2>&1) || fail "desktop-file-validate: $out"
[ -z "$out" ] || fail "desktop-file-validate says: $out"
grep -qx 'Exec=tovek %u' "$entry" || fail "Exec is not the installed program: $(grep ^Exec= "$entry")"
grep -qx 'MimeType=x-scheme-handler/tovek;' "$entry" || fail "the entry is not the handler of tovek: links"
grep -qx 'StartupWMClass=Tovek' "$entry" || fail "no StartupWMClass"
out=$(appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml" 2>&1) || fail "appstreamcli: $out"
if command -v groff >/dev/null; then
  out=$(zcat "$share/man/man1/tovek.1.gz" | groff -man -z -ww 2>&1) || fail "groff: $out"
  [ -z "$out" ] || fail "groff warns: $out"
fi

# The command line of the installed program, with nothing to open and no bus to reach.
run() { env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent "$usr/bin/tovek" "$@"; }
expect() {  # expect CODE STDOUT-PATTERN STDERR-PATTERN ARGS...
  local code=$1 want_out=$2 want_err=$3 rc=0
  shift 3
  run "$@" >"$stage.out" 2>"$stage.err" || rc=$?
  [ "$rc" = "$code" ] || fail "tovek $*: exit $rc, not $code ($(cat "$stage.err"))"
  [ -z "$want_out" ] || grep -q -- "$want_out" "$stage.out" || fail "tovek $*: stdout lacks '$want_out': $(cat "$stage.out")"
  [ -z "$want_err" ] || grep -q -- "$want_err" "$stage.err" || fail "tovek $*: stderr lacks '$want_err': $(cat "$stage.err")"
}
expect 0 "^tovek $version\$" '' --version
expect 0 '^Usage:' '' --help
expect 2 '' '^tovek: Unknown option --no-such-option$' --no-such-option
expect 2 '' '^Usage:' --no-such-option
expect 1 '' '^tovek: cannot open a display: run it inside a desktop session, or under xvfb-run$'
expect 1 '' 'cannot open a display' "tovek://open?to=/app"
expect 1 '' '^tovek: tovek:garbage is not a link tovek knows$' tovek:garbage
[ "$(run --version)" = "tovek $version" ] || fail "--version prints more than one line"
# In a UTF-8 terminal the usage keeps GLib's own "…".
LC_ALL=C.UTF-8 run --help | grep -qF 'tovek [OPTION…]' || fail "--help in a UTF-8 locale: $(LC_ALL=C.UTF-8 run --help | sed -n 2p)"

DESTDIR=$stage bash "$source/scripts/install" uninstall "$build" >/dev/null
# The staging folder was empty: every folder in it, down to usr, was made by the install.
left=$(find "$stage" -mindepth 1)
[ -z "$left" ] || fail "left after uninstall: $left"

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "installed layout: all checks passed"
