#!/usr/bin/env bash
# The Windows program as a user meets it, under wine on the rig's headless desktop and sound card:
# silent install, start from the installed folder, tray icon, settings and history windows from the
# tray menu (screenshots), a whole dictation into a Windows edit control, a refused second start,
# "Beenden", and an uninstall that keeps the data folder.
#
#   windows_end_to_end.sh INSTALLER TARGET_EXE SOURCE_DIR SCREENSHOT_DIR
#
# Needs the rig (DISPLAY, PULSE_SERVER with the "micfeed" sink, WINEPREFIX); without it the test
# says so and counts as skipped (exit 77).
set -uo pipefail
installer=$1 target=$2 source_dir=$3 shots=$4
model_text="hallo welt. das ist ein test"

if [ -z "${WORTFANG_RIG_DESKTOP:-}" ] || [ -z "${WORTFANG_RIG_AUDIO:-}" ] || [ -z "${WINEPREFIX:-}" ]; then
  echo "SKIPPED: needs the headless desktop, the fake microphone and wine of scripts/test"
  exit 77
fi

failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
step() { echo "== $*"; }
# wait_for SECONDS COMMAND...: polls every 0.2 s.
wait_for() {
  local end=$((SECONDS + $1)); shift
  until "$@"; do
    [ $SECONDS -lt $end ] || return 1
    sleep 0.2
  done
}
unix_path() { winepath -u "$1" 2>/dev/null | tr -d '\r'; }
win_path() { winepath -w "$1" 2>/dev/null | tr -d '\r'; }
win_env() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

work=$(mktemp -d /tmp/wortfang-win-e2e-XXXXXX)
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null
  [ -n "${editor_pid:-}" ] && kill "$editor_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$shots"

appdata=$(unix_path "$(win_env APPDATA)")
localappdata=$(unix_path "$(win_env LOCALAPPDATA)")
[ -d "$appdata" ] && [ -d "$localappdata" ] || { echo "FAILED: wine gives no APPDATA/LOCALAPPDATA"; exit 1; }
data="$appdata/Wortfang"
instdir="$localappdata/Programs/Wortfang"
log_file="$data/logs/protokoll.log"
log_has() { [ -f "$log_file" ] && grep -qF -- "$1" "$log_file"; }
dump_log() { echo "---- program log ----"; [ -f "$log_file" ] && tail -n 40 "$log_file"; }

step "silent install"
wine "$installer" /S
rc=$?
[ $rc = 0 ] || fail "installer exit code $rc"
wait_for 60 test -f "$instdir/Wortfang.exe" || fail "no Wortfang.exe in $instdir"
for f in wortfang-selbsttest.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
  sherpa-onnx/sherpa-onnx-c-api.dll sherpa-onnx/onnxruntime.dll; do
  [ -f "$instdir/$f" ] || fail "installed folder lacks $f"
done
[ -f "$appdata/Microsoft/Windows/Start Menu/Programs/Wortfang.lnk" ] || fail "no Start-menu entry"

step "data folder with a generated model and speech"
mkdir -p "$data"
cat >"$data/config.toml" <<'TOML'
[update]
enabled = false

[audio]
min_seconds = 0.5
TOML
/usr/bin/python3 "$source_dir/tests/fixtures/make_models.py" parakeet \
  "$data/models/sherpa-onnx-nemo-parakeet-tdt-0.6b-v3-int8" --full-size --text "$model_text" >/dev/null ||
  { echo "FAILED: model generator"; exit 1; }
espeak-ng -v de -w "$work/raw.wav" "Hallo Welt, das ist ein Test." &&
  sox "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/speech.wav" || { echo "FAILED: speech generation"; exit 1; }

step "start from the installed folder"
start_program() { (cd "$instdir" && exec wine ./Wortfang.exe) >"$work/program-$1.out" 2>&1 & }
start_program 1
program_pid=$!
if ! wait_for 120 log_has "Hinweis: Bereit."; then
  dump_log; fail "the program did not get ready"; exit 1
fi
log_has 'Steuerbefehl bereit: Wortfang.exe --toggle, --press, --release (\\.\pipe\' ||
  fail "the log does not name the control command as Windows runs it"

# Wine docks tray icons into the rig's tray host as small windows of its explorer.exe.
tray_icon() {
  local w
  for w in $(xdotool search --onlyvisible --class explorer.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$WIDTH" -le 64 ] && [ "$HEIGHT" -le 64 ] && [ "$WIDTH" -gt 4 ]; then echo "$w"; return 0; fi
  done
  return 1
}
# The program's visible windows higher than `min` pixels; the menu is the only one while it is open.
program_window() {
  local min=$1 w
  for w in $(xdotool search --onlyvisible --class wortfang.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "$HEIGHT" -gt "$min" ]; then echo "$w"; return 0; fi
  done
  return 1
}
# X, Y, WIDTH, HEIGHT of a window as drawn (xdotool's position of a managed window of wine's
# is off by the frame's title bar).
drawn_geometry() {
  eval "$(xwininfo -id "$1" | sed -n -e 's/^ *Absolute upper-left X: *\(-\{0,1\}[0-9]*\)$/X=\1/p' \
    -e 's/^ *Absolute upper-left Y: *\(-\{0,1\}[0-9]*\)$/Y=\1/p' -e 's/^ *Width: *\([0-9]*\)$/WIDTH=\1/p' \
    -e 's/^ *Height: *\([0-9]*\)$/HEIGHT=\1/p')"
}
named_window() { xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n1; }
# Brings the window named $1 to the front; sets w and its drawn X, Y, WIDTH, HEIGHT.
front_window() {
  w=$(named_window "$1")
  xdotool windowactivate --sync "$w" 2>/dev/null
  drawn_geometry "$w"
  sleep 1
}
# Clicks the button DX, DY pixels from the lower right of the window in front (keys do not reach
# it) and waits until the window named NAME is gone.
close_by_button() {
  local name=$1 dx=$2 dy=$3 label=$4
  xdotool mousemove $((X + WIDTH - dx)) $((Y + HEIGHT - dy)) click 1
  wait_for 10 sh -c "! xdotool search --onlyvisible --name $name >/dev/null 2>&1" ||
    fail "$label did not close the $name window"
}
open_menu() {
  local attempt icon
  for attempt in 1 2 3 4 5; do
    icon=$(tray_icon) || { sleep 0.5; continue; }
    xdotool mousemove --window "$icon" 8 8 click 3
    if wait_for 3 program_window 60 >/dev/null; then sleep 0.3; return 0; fi
    xdotool key Escape
  done
  return 1
}
# Opens the tray menu and clicks the entry `offset` pixels below its top edge (negative: above its
# bottom edge). Keys do not reach a Qt menu under wine, so the entries are found by where they are
# drawn: title, start/stop, history, settings from the top; "Beenden" at the bottom.
MENU_HISTORY=77 MENU_SETTINGS=97 MENU_QUIT=-15
choose_in_menu() {
  local m y
  if ! open_menu; then
    # What the screen held, for the one who reads the failure.
    import -window root "$shots/menu-failed-$SECONDS.png" 2>/dev/null
    xwininfo -root -tree 2>/dev/null | grep -E '"(explorer|wortfang)\.exe"' | grep -v ' 1x1+' | sed 's/^/  window: /'
    return 1
  fi
  m=$(program_window 60) || return 1
  eval "$(xdotool getwindowgeometry --shell "$m")"
  if [ "$1" -lt 0 ]; then y=$((Y + HEIGHT + $1)); else y=$((Y + $1)); fi
  # The menu takes clicks only once it has settled; hovering first selects the entry.
  sleep 1
  xdotool mousemove $((X + 60)) "$y" sleep 0.6 click 1
}

step "tray icon"
if wait_for 30 tray_icon >/dev/null; then
  eval "$(xdotool getwindowgeometry --shell "$(tray_icon)")"
  import -window root -crop 64x48+$((X - 44))+$((Y - 9)) +repage "$shots/tray.png" 2>/dev/null || fail "tray screenshot"
else
  fail "no tray icon docked"
fi

step "settings window from the tray menu"
# Entries: toggle, history, settings (the title is disabled, separators are skipped).
has_window() { [ -n "$(named_window "$1")" ]; }
# A notice is a balloon of wine's explorer above the tray, over the lower right of a centred
# window: the screenshots wait until none has been shown for 3 s (wine puts a balloon up 2 s after
# the notice and shows it for at most 30 s).
no_balloon() {
  local w
  for w in $(xdotool search --onlyvisible --class explorer.exe 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "$WIDTH" -gt 64 ] && return 1
  done
  return 0
}
balloons_settled() {
  local end=$((SECONDS + 45)) quiet_since=$SECONDS
  while [ $SECONDS -lt $end ]; do
    no_balloon || quiet_since=$SECONDS
    [ $((SECONDS - quiet_since)) -ge 3 ] && return 0
    sleep 0.2
  done
  return 1
}
# A click on an entry the menu has not yet taken is lost: a second try.
open_by_menu() {
  balloons_settled || echo "  a balloon is still shown"
  choose_in_menu "$1" && wait_for 15 has_window "$2" || { choose_in_menu "$1" && wait_for 15 has_window "$2"; }
}
if open_by_menu $MENU_SETTINGS Einstellungen; then
  front_window Einstellungen
  # Keys from the X server do not reach a Qt window under wine: the tabs and the button are
  # clicked where they are drawn (the window's layout is fixed by the program).
  i=1
  previous=""
  for page in allgemein:60 spracherkennung:168 woerterbuch:283 erweitert:372; do
    name=${page%:*} tab_x=${page#*:}
    xdotool mousemove $((X + tab_x)) $((Y + 97)) sleep 0.3 mousedown 1 sleep 0.1 mouseup 1
    sleep 1
    shot="$shots/einstellungen-$i-$name.png"
    import -window "$w" "$shot" 2>/dev/null || fail "screenshot of $name"
    # Another page differs in far more than a blinking cursor's pixels.
    if [ -n "$previous" ]; then
      changed=$(compare -metric AE "$previous" "$shot" null: 2>&1 | cut -d' ' -f1)
      [ "${changed%.*}" -gt 2000 ] 2>/dev/null || fail "page $name looks like the one before ($changed pixels changed)"
    fi
    previous=$shot
    i=$((i + 1))
  done
  close_by_button Einstellungen 140 30 Abbrechen
else
  fail "settings window did not open"
fi

step "a whole dictation into a Windows edit control"
wine "$target" edit "$(win_path "$work")\\typed.txt" >"$work/editor.out" 2>&1 &
editor_pid=$!
wait_for 30 grep -qs READY "$work/editor.out" || fail "edit window did not come up"
ed=$(named_window Zielfenster)
[ -n "$ed" ] && xdotool windowactivate --sync "$ed" 2>/dev/null
sleep 0.5
wine "$target" hotkey || fail "SendInput of the hotkey"
wait_for 20 log_has "Aufnahme gestartet" || fail "the hotkey did not start a recording"
paplay -d micfeed "$work/speech.wav"
wine "$target" hotkey || fail "SendInput of the hotkey"
if wait_for 90 log_has "In Zwischenablage kopiert (28 Zeichen)"; then
  wait_for 20 grep -qi "$model_text" "$work/typed.txt" || fail "nothing pasted into the edit control: '$(cat "$work/typed.txt")'"
  wine "$target" clipboard "$(win_path "$work")\\clip.txt" || fail "no text on the clipboard"
  clip=$(tr '[:upper:]' '[:lower:]' <"$work/clip.txt" 2>/dev/null)
  [ "$clip" = "$model_text" ] || fail "clipboard holds '$clip'"
  rows=$(sqlite3 "file:$data/history.sqlite3?mode=ro" "select count(*) from entries" 2>&1)
  [ "$rows" = 1 ] || fail "history rows: $rows"
  text=$(sqlite3 "file:$data/history.sqlite3?mode=ro" "select lower(text) from entries" 2>&1)
  [ "$text" = "$model_text" ] || fail "history row holds '$text'"
  grep -qi "das ist ein test" "$log_file" && fail "the dictated words are in the log"
else
  dump_log; fail "the dictation did not reach the clipboard"
fi
kill "$editor_pid" 2>/dev/null; editor_pid=""

step "history window from the tray menu"
if open_by_menu $MENU_HISTORY Verlauf; then
  front_window Verlauf
  import -window "$w" "$shots/verlauf.png" 2>/dev/null || fail "history screenshot"
  close_by_button Verlauf 55 55 Schließen
else
  fail "history window did not open"
fi

step "second start is refused"
start_program 2
second=$!
wait_for 60 log_has "Eine Instanz läuft bereits - dieser Start wird abgebrochen." || fail "no refusal in the log"
# The refusal waits in a message box until someone closes it.
end=$((SECONDS + 30))
while kill -0 "$second" 2>/dev/null && [ $SECONDS -lt $end ]; do
  w=$(program_window 20) && { xdotool windowactivate --sync "$w" 2>/dev/null; xdotool key Return; }
  sleep 0.5
done
wait "$second"
rc=$?
[ $rc = 1 ] || fail "second start exit code $rc"
kill -0 "$program_pid" 2>/dev/null || fail "the first instance ended"

step "Beenden from the tray menu"
program_ended() { ! kill -0 "$program_pid" 2>/dev/null; }
choose_in_menu $MENU_QUIT || fail "could not choose Beenden"
wait_for 30 program_ended || { choose_in_menu $MENU_QUIT && wait_for 30 program_ended; }
if kill -0 "$program_pid" 2>/dev/null; then
  fail "the program did not end after Beenden"
else
  wait "$program_pid"
  rc=$?
  [ $rc = 0 ] || fail "exit code after Beenden: $rc"
fi
program_pid=""

step "uninstall keeps the data folder"
uninstaller="$instdir/Deinstallieren.exe"
if [ -f "$uninstaller" ]; then
  wine "$uninstaller" /S
  wait_for 60 test ! -e "$instdir/Wortfang.exe" || fail "Wortfang.exe still installed"
  [ -f "$data/history.sqlite3" ] && [ -f "$data/config.toml" ] || fail "the data folder lost files"
else
  fail "no uninstaller in $instdir"
fi

if [ $failures -gt 0 ]; then
  dump_log
  echo "$failures step(s) failed"
  exit 1
fi
echo "all steps passed"
