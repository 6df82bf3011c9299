#!/usr/bin/env bash
# The Windows installer under wine, in a wine prefix of its own: a silent install puts every file of
# the folder into the user's programs folder, adds the Start-menu entry and the entry in "Apps"; the
# silent uninstall removes all of that (and an autostart entry of that copy) but keeps the data folder.
#   tests/package/test_win32_installer.sh DIST_FOLDER INSTALLER.exe
# Exits 77 (skipped) when there is no full Windows build to test.
set -euo pipefail
dist=${1:-}
installer=${2:-}
if [ -z "$dist" ] || [ ! -f "$dist/Wortfang.exe" ] || [ ! -f "$installer" ]; then
  echo "skipped: no full Windows build (scripts/build-windows makes the folder ${dist:-?} and the installer)"
  exit 77
fi
command -v wine >/dev/null || { echo "skipped: wine is not installed (scripts/setup --windows)"; exit 77; }
version=$(basename "$installer" | sed -n 's/^Wortfang-\(.*\)-setup\.exe$/\1/p')
[ -n "$version" ] || { echo "FAIL: installer name $installer has no version"; exit 1; }

work=$(mktemp -d)
export WINEPREFIX="$work/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" WINEARCH=win64
cleanup() {
  wineserver -k 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
check() {  # check DESCRIPTION COMMAND...
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; failures=$((failures + 1)); fi
}

wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; echo "FAIL: no wine prefix"; exit 1; }
wineserver -w
win_var() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }
unix_path() { winepath -u "$1" 2>/dev/null; }
local_appdata=$(unix_path "$(win_var LOCALAPPDATA)")
appdata=$(unix_path "$(win_var APPDATA)")
instdir="$local_appdata/Programs/Wortfang"
shortcut="$appdata/Microsoft/Windows/Start Menu/Programs/Wortfang.lnk"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\Wortfang'
run_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Run'
reg_value() { wine reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"; }

# The user's data from an earlier installation, which must outlive the uninstall.
mkdir -p "$appdata/Wortfang"
printf 'hotkey = "ctrl+alt+space"\n' >"$appdata/Wortfang/config.toml"

echo "installing silently into $instdir"
wine "$installer" /S
wineserver -w

same_files() {
  local f ok=0
  while IFS= read -r f; do
    if ! cmp -s "$dist/$f" "$instdir/$f"; then echo "  not installed as built: $f"; ok=1; fi
  done < <(cd "$dist" && find . -type f | sed 's|^\./||')
  return $ok
}
check "every file of the folder installed unchanged" same_files
check "uninstaller in the program folder" test -f "$instdir/Deinstallieren.exe"
check "Start-menu entry" test -f "$shortcut"
lnk_targets_program() { strings -a "$shortcut" | grep -qi 'Programs\\Wortfang\\Wortfang.exe'; }
check "Start-menu entry starts the installed program" lnk_targets_program

expect_value() {  # expect_value NAME EXPECTED
  local got
  got=$(reg_value "$key" "$1")
  [ "$got" = "$2" ] || { echo "  $1 is '$got', expected '$2'"; return 1; }
}
winpath_instdir=$(winepath -w "$instdir" 2>/dev/null)
check "DisplayName" expect_value DisplayName Wortfang
check "DisplayVersion" expect_value DisplayVersion "$version"
check "Publisher" expect_value Publisher "Wortfang-Entwicklung"
check "DisplayIcon" expect_value DisplayIcon "$winpath_instdir\\Wortfang.exe,0"
check "UninstallString" expect_value UninstallString "\"$winpath_instdir\\Deinstallieren.exe\""
check "QuietUninstallString" expect_value QuietUninstallString "\"$winpath_instdir\\Deinstallieren.exe\" /S"
check "NoModify" expect_value NoModify 0x1
check "NoRepair" expect_value NoRepair 0x1
size_matches() {
  local got want
  got=$(( $(reg_value "$key" EstimatedSize) ))
  want=$(du -sk --apparent-size "$dist" | cut -f1)
  # Within a tenth of the folder's size (the uninstaller and rounding add a little).
  [ "$got" -gt $((want * 9 / 10)) ] && [ "$got" -lt $((want * 11 / 10 + 1024)) ] ||
    { echo "  EstimatedSize $got KiB, folder $want KiB"; return 1; }
}
check "EstimatedSize near the folder's size" size_matches
installer_version() { strings -el "$installer" | grep -A1 -x ProductVersion | tail -1 | grep -qx "$version"; }
check "installer carries its version" installer_version

# Autostart switched on for the installed copy, and a value of another program beside it.
wine reg add "$run_key" /v Wortfang /d "\"$winpath_instdir\\Wortfang.exe\"" /f >/dev/null 2>&1
wine reg add "$run_key" /v Andere /d 'C:\andere\andere.exe' /f >/dev/null 2>&1

echo "uninstalling silently"
quiet=$(reg_value "$key" QuietUninstallString)
uninstaller=$(unix_path "$(sed 's/^"\([^"]*\)".*/\1/' <<<"$quiet")")
wine "$uninstaller" /S
# The uninstaller runs from a copy in the temporary folder; wait for every process of the prefix.
wineserver -w

check "program folder removed" test ! -e "$instdir"
check "Start-menu entry removed" test ! -e "$shortcut"
no_key() { ! wine reg query "$key" >/dev/null 2>&1; }
check "entry in Apps removed" no_key
check "autostart entry of the removed copy removed" test -z "$(reg_value "$run_key" Wortfang)"
check "another program's autostart entry kept" test "$(reg_value "$run_key" Andere)" = 'C:\andere\andere.exe'
data_kept() { grep -qx 'hotkey = "ctrl+alt+space"' "$appdata/Wortfang/config.toml"; }
check "data folder and its file kept" data_kept

if [ $failures -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
