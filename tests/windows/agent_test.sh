#!/usr/bin/env bash
# agent_test.sh TEST_PROGRAM.exe MATERIAL_DIR
# Starts the devserver of the Linux build on loopback with the Windows build's key material (its CA and
# request-signing key, which the Windows build trusts), then runs the Windows agent test under Wine
# against it. Skipped when the Linux build has no devserver (make build makes it).
set -euo pipefail
program=${1:?usage: agent_test.sh TEST_PROGRAM.exe MATERIAL_DIR}
material=${2:?}
here=$(cd "$(dirname "$0")" && pwd)
devserver=${TOVEK_HOST_DEVSERVER:-$here/../../build/bin/tovek-devserver}
[ -x "$devserver" ] || { echo "skipped: no devserver of the Linux build at $devserver (make build)"; exit 77; }

work=$(mktemp -d "${TMPDIR:-/tmp}/tovek-agent-test.XXXXXX")
server_pid=
finish() {
  local rc=$?
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  [ "$rc" -eq 0 ] || { echo "--- devserver"; cat "$work/devserver.log" 2>/dev/null || true; }
  rm -rf "$work"
  exit "$rc"
}
trap finish EXIT
"$devserver" serve --web-port 0 --gateway-port 0 --ready-file "$work/ready.json" --material "$material" \
  --state "$work/state.json" >"$work/devserver.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do
  [ -s "$work/ready.json" ] && break
  kill -0 "$server_pid" 2>/dev/null || { echo "the devserver ended"; exit 1; }
  sleep 0.1
done
[ -s "$work/ready.json" ] || { echo "the devserver did not get ready"; exit 1; }
TOVEK_TEST_DEVSERVER_READY="Z:${work//\//\\}\\ready.json" "$here/wine-run-desktop" "$program"
