#!/usr/bin/env bash
# installer_test.sh BIN_DIR INSTALLER APP_ID
# The per-user installer under Wine: a silent install puts the program, the Start menu entry, the tovek:
# scheme and the Apps entry in place; the installed program reaches its start failure (no WebView2
# runtime under Wine); a silent uninstall removes all of it and leaves the user's data.
set -uo pipefail
bin=${1:?usage: installer_test.sh BIN_DIR INSTALLER APP_ID}
installer=${2:?}
app_id=${3:?}
here=$(cd "$(dirname "$0")" && pwd)
[ -f "$installer" ] || { echo "skipped: no installer built (make windows-installer)"; exit 77; }
export WINEPREFIX=${WINEPREFIX:-$(cd "$bin/.." && pwd)/wine-prefix}
work=$(mktemp -d "$bin/../installer-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
wine_run() { "$here/wine-run" "$@"; }
reg_value() {  # key [value name]: the value's text, or nothing when the key or value is missing
  local args=(query "$1")
  if [ $# -gt 1 ]; then args+=(/v "$2"); else args+=(/ve); fi
  wine_run reg "${args[@]}" 2>/dev/null | tr -d '\r' | awk -F'    ' 'NF >= 4 {print $4}'
}
key_exists() { wine_run reg query "$1" >/dev/null 2>&1; }

wine_run wineboot --init >/dev/null 2>&1 || true  # the prefix exists before the paths are looked up
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Local 2>/dev/null | grep -v /Public/ | head -n 1)
[ -n "$user_dir" ] || { echo "FAIL: no user folder in $WINEPREFIX"; exit 1; }
install_dir="$user_dir/Programs/Tovek"
start_menu="$(dirname "$user_dir")/Roaming/Microsoft/Windows/Start Menu/Programs/Tovek.lnk"
data_dir="$user_dir/$app_id"
scheme='HKCU\Software\Classes\tovek'
apps="HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$app_id"

wine_run "$installer" /S || fail "the installer failed"
files=(tovek.exe "Uninstall Tovek.exe")
have_web_view=no
if [ -f "$bin/WebView2Loader.dll" ]; then files+=(WebView2Loader.dll); have_web_view=yes; fi
for f in "${files[@]}"; do
  [ -f "$install_dir/$f" ] || fail "not installed: $f"
done
[ -f "$start_menu" ] || fail "no Start menu entry"
[ "$(reg_value "$scheme")" = "URL:Tovek" ] || fail "scheme name: $(reg_value "$scheme")"
key_exists "$scheme" && wine_run reg query "$scheme" /v "URL Protocol" >/dev/null 2>&1 || fail "no URL Protocol value"
command=$(reg_value "$scheme\\shell\\open\\command")
case "$command" in
  *'\Programs\Tovek\tovek.exe" "%1"') ;;
  *) fail "scheme command: $command" ;;
esac
[ "$(reg_value "$apps" DisplayName)" = "Tovek" ] || fail "Apps entry: $(reg_value "$apps" DisplayName)"
case "$(reg_value "$apps" QuietUninstallString)" in
  *'Uninstall Tovek.exe" /S') ;;
  *) fail "quiet uninstall: $(reg_value "$apps" QuietUninstallString)" ;;
esac

# The installed program starts as far as Wine lets it: the missing WebView2 runtime (or, in a build
# without the SDK, the missing web view).
box="$work/box.txt"
TOVEK_TEST_START_FAILURE_FILE="Z:${box//\//\\}" wine_run "$install_dir/tovek.exe" 2>"$work/err.txt"
rc=$?
[ "$rc" -ne 0 ] || fail "the installed program exited with 0"
expected="the WebView2 runtime could not be started: "
[ "$have_web_view" = yes ] || expected="this build of Tovek has no web view"
grep -q "^tovek: the shell failed to start: $expected" "$work/err.txt" ||
  { fail "the installed program did not reach its start failure"; cat "$work/err.txt"; }
[ -s "$box" ] || fail "the installed program showed no message"

# The user's data, which the uninstaller must leave.
mkdir -p "$data_dir" && echo '{}' >"$data_dir/.uninstall-test-marker"

# The uninstaller runs on from a copy of itself in the temporary folder; wait for its work to be done.
wine_run "$install_dir/Uninstall Tovek.exe" /S || fail "the uninstaller failed"
for _ in $(seq 1 600); do
  [ ! -e "$install_dir" ] && ! key_exists "$apps" && break
  sleep 0.1
done
[ ! -e "$install_dir" ] || fail "left behind: $(ls "$install_dir")"
[ ! -e "$start_menu" ] || fail "the Start menu entry is left"
key_exists "$scheme" && fail "the scheme is left"
key_exists "$apps" && fail "the Apps entry is left"
[ -f "$data_dir/.uninstall-test-marker" ] || fail "the user's data was removed"
rm -f "$data_dir/.uninstall-test-marker"

[ "$failures" -eq 0 ] || exit 1
echo "ok: installed, started, uninstalled"
