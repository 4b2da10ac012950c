#!/usr/bin/env bash
# run_installed.sh OUT_DIR MATERIAL_DIR COMMAND...: starts an installed tovek with COMMAND (`tovek`, or
# `chroot TREE tovek`) in the caller's desktop session (DISPLAY and a private bus), its application served
# over https on loopback with MATERIAL_DIR's server certificate, whose CA the caller put in the system's
# store. Checks that its window comes up with an icon (_NET_WM_ICON), that the application's page is
# fetched over TLS, and that it finds its exec helper and page extension; writes the shared objects
# the program and its web processes loaded to OUT_DIR/loaded.txt and its messages to OUT_DIR/run.log.
set -euo pipefail
out=${1:?usage: run_installed.sh OUT_DIR MATERIAL_DIR COMMAND...}
material=${2:?usage: run_installed.sh OUT_DIR MATERIAL_DIR COMMAND...}
shift 2
mkdir -p "$out"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The application: any path answers a page; every request's path goes to requests.txt.
/usr/bin/python3 - "$material" "$out" <<'PY' &
import http.server, ssl, sys
material, out = sys.argv[1], sys.argv[2]
class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(out + "/requests.txt", "a") as log:
            log.write(self.path + "\n")
        body = b"<!doctype html><title>app</title><p>app</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Page)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(material + "/server.pem", material + "/server.key")
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(out + "/port.tmp", "w") as f:
    f.write(str(server.server_address[1]))
import os
os.rename(out + "/port.tmp", out + "/port")
server.serve_forever()
PY
server=$!
app=
cleanup() {
  [ -z "$app" ] || { kill -TERM "$app" 2>/dev/null || true; wait "$app" 2>/dev/null || true; }
  kill "$server" 2>/dev/null || true
  wait "$server" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do [ -s "$out/port" ] && break; sleep 0.1; done
[ -s "$out/port" ] || { echo "run_installed: the https server did not start" >&2; exit 1; }
url="https://127.0.0.1:$(cat "$out/port")/"

TOVEK_APP_URL=$url "$@" >"$out/run.log" 2>&1 &
app=$!

# Waits up to a minute for a condition; false when it never held or the program ended.
within_a_minute() {
  for _ in $(seq 1 600); do
    if "$@"; then return 0; fi
    kill -0 "$app" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}
windows() { xdotool search --onlyvisible --pid "$app" --name '^Tovek$' 2>/dev/null; }
fetched() { grep -q '^/app' "$out/requests.txt" 2>/dev/null; }
with_icon() {
  local w
  for w in $(windows); do
    xprop -id "$w" _NET_WM_ICON 2>/dev/null | grep -q '^_NET_WM_ICON(CARDINAL) = ' && return 0
  done
  return 1
}
within_a_minute windows >/dev/null || fail "no window came up"
within_a_minute fetched || fail "the application's page at $url was not fetched over TLS"
within_a_minute with_icon || fail "the window has no icon (_NET_WM_ICON)"

# What the program and every process below it (the web and network processes) loaded.
descendants() {
  local pid=$1 child
  echo "$pid"
  for child in $(ps -o pid= --ppid "$pid" 2>/dev/null); do descendants "$child"; done
}
for pid in $(descendants "$app"); do
  awk '$6 ~ /\.so([.0-9]*)?$/ { print $6 }' "/proc/$pid/maps" 2>/dev/null || true
done | sort -u > "$out/loaded.txt"

kill -TERM "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
app=
! grep -q "certificate was refused" "$out/run.log" || fail "the application's certificate was refused: $(cat "$out/run.log")"
! grep -q "no session bus" "$out/run.log" || fail "the program reached no session bus"
! grep -q "exec helper not found" "$out/run.log" || fail "the installed program finds no exec helper"
! grep -q "page extension was not found" "$out/run.log" || fail "the installed program finds no page extension"
[ "$failures" -eq 0 ] || { echo "its messages:" >&2; cat "$out/run.log" >&2; exit 1; }
