#!/usr/bin/env bash
# start_failure_test.sh BIN_DIR
# tovek.exe under Wine, which has no WebView2 runtime: the start fails with its diagnostic line, the
# message box text (written to a file through the dev build's seam) and a non-zero exit; and the same
# without the loader beside the program.
set -uo pipefail
bin=${1:?usage: start_failure_test.sh BIN_DIR}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "$bin/../start-failure.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# case name, program folder, the description the line and the box must carry, whether the box sends the
# user to the WebView2 runtime (yes/no)
run_case() {
  local name=$1 folder=$2 description=$3 runtime=$4
  local box="$work/$name-box.txt"
  TOVEK_TEST_START_FAILURE_FILE="Z:${box//\//\\}" "$here/wine-run" "$folder/tovek.exe" \
    >"$work/$name-out.txt" 2>"$work/$name-err.txt"
  local rc=$?
  [ "$rc" -ne 0 ] || fail "$name: exit code 0"
  grep -q "^tovek: the shell failed to start: $description" "$work/$name-err.txt" ||
    { fail "$name: no start failure line"; cat "$work/$name-err.txt"; }
  [ -s "$box" ] || { fail "$name: no message box"; return; }
  grep -q "^Tovek could not start\.$" "$box" || fail "$name: the box does not say the start failed"
  if [ "$runtime" = yes ]; then
    grep -q "Install the Evergreen WebView2 Runtime from Microsoft (https://developer.microsoft.com/microsoft-edge/webview2/)" "$box" ||
      fail "$name: the box does not say where the runtime comes from"
  elif grep -q "Evergreen" "$box"; then
    fail "$name: the box sends the user to the runtime"
  fi
  grep -q "^Details: $description" "$box" || fail "$name: the box lacks the error's description"
  echo "ok: $name (exit $rc)"
}

if [ ! -f "$bin/WebView2Loader.dll" ]; then
  # A build made without the WebView2 SDK.
  run_case no-sdk "$bin" "this build of Tovek has no web view" no
else
  run_case no-runtime "$bin" "the WebView2 runtime could not be started: " yes

  # The program alone, without WebView2Loader.dll beside it.
  mkdir -p "$work/alone"
  ln "$bin/tovek.exe" "$work/alone/tovek.exe" 2>/dev/null || cp "$bin/tovek.exe" "$work/alone/tovek.exe"
  run_case no-loader "$work/alone" "the WebView2 loader could not be loaded: " yes
fi

[ "$failures" -eq 0 ] || exit 1
