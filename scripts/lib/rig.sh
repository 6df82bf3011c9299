# The headless desktop and the fake sound card for the tests. Sourced by scripts/test.
# Every process is started here and stopped by its own PID; nothing else is touched.

RIG_PIDS=()
RIG_DIR=""

rig_log() { echo "rig: $*" >&2; }

rig_wait() {  # rig_wait SECONDS COMMAND...
  local limit=$1; shift
  local end=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -ge $end ] && return 1
    sleep 0.1
  done
}

rig_init() {
  RIG_DIR=$(mktemp -d /tmp/wortfang-rig-XXXXXX)
  mkdir -p "$RIG_DIR/home" "$RIG_DIR/run"
  chmod 700 "$RIG_DIR/run"
  export HOME="$RIG_DIR/home"
  export XDG_RUNTIME_DIR="$RIG_DIR/run"
  export XDG_CONFIG_HOME="$HOME/.config" XDG_DATA_HOME="$HOME/.local/share" XDG_CACHE_HOME="$HOME/.cache"
  unset APPDATA
}

rig_wm_ready() {
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id"
}

# openbox is judged by the property it sets once it manages the screen. On a loaded machine that can
# take longer than a fixed pause, and an openbox that died at start gets one more chance.
rig_start_wm() {
  local attempt pid end
  for attempt in 1 2; do
    openbox --sm-disable >>"$RIG_DIR/openbox.log" 2>&1 &
    pid=$!
    RIG_PIDS+=($pid)
    end=$((SECONDS + 30))
    while [ $SECONDS -lt $end ]; do
      rig_wm_ready && return 0
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    rig_log "openbox not ready (attempt $attempt)"
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  return 1
}

rig_dump_logs() {
  local f
  [ -n "$RIG_DIR" ] || return 0
  for f in "$RIG_DIR"/*.log; do
    [ -s "$f" ] || continue
    echo "---- rig log $(basename "$f") ----" >&2
    tail -n 40 "$f" >&2
  done
}

rig_start_desktop() {
  local dfile="$RIG_DIR/display"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$dfile" >"$RIG_DIR/xvfb.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait 15 test -s "$dfile" || { rig_log "Xvfb did not start"; rig_dump_logs; return 1; }
  export DISPLAY=":$(head -n1 "$dfile")"
  rig_wait 15 xdpyinfo || { rig_log "Xvfb on $DISPLAY does not answer"; rig_dump_logs; return 1; }
  unset WAYLAND_DISPLAY

  dbus-daemon --session --address="unix:path=$XDG_RUNTIME_DIR/bus" --nofork --nopidfile \
    >"$RIG_DIR/dbus.log" 2>&1 &
  RIG_PIDS+=($!)
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$XDG_RUNTIME_DIR/bus"
  rig_wait 10 test -S "$XDG_RUNTIME_DIR/bus" || { rig_log "session bus did not start"; rig_dump_logs; return 1; }

  rig_start_wm || { rig_log "window manager did not start"; rig_dump_logs; return 1; }

  # A tray of fixed width: one that grows with its icons moves its window as an icon docks, and
  # wine 8 then loses the icon it has just docked (drawn blank, deaf to clicks) in about half the
  # starts.
  trayer --edge bottom --align right --widthtype pixel --width 96 --height 32 --SetDockType true \
    --transparent false >"$RIG_DIR/trayer.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait 10 sh -c 'xprop -root _NET_SUPPORTED >/dev/null && xwininfo -root -tree | grep -qi "panel\|trayer"' || true

  dunst >"$RIG_DIR/dunst.log" 2>&1 &
  RIG_PIDS+=($!)
  rig_wait 10 sh -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
    org.freedesktop.DBus.ListNames | grep -q org.freedesktop.Notifications" || rig_log "dunst not on the bus"
  export WORTFANG_RIG_DESKTOP=1
  rig_log "desktop on $DISPLAY"
}

rig_start_audio() {
  local sock="$XDG_RUNTIME_DIR/pulse-native"
  pulseaudio -n --daemonize=no --exit-idle-time=-1 --disallow-exit --use-pid-file=no \
    -L "module-native-protocol-unix socket=$sock auth-anonymous=1" \
    -L "module-null-sink sink_name=micfeed rate=16000 channels=1" \
    -L "module-null-sink sink_name=speaker" >"$RIG_DIR/pulse.log" 2>&1 &
  RIG_PIDS+=($!)
  export PULSE_SERVER="unix:$sock"
  rig_wait 15 pactl info || { rig_log "PulseAudio did not start"; rig_dump_logs; return 1; }
  pactl set-default-source micfeed.monitor
  pactl set-default-sink speaker
  cat >"$RIG_DIR/asound.conf" <<ALSA
pcm.!default { type pulse }
ctl.!default { type pulse }
ALSA
  export ALSA_CONFIG_PATH="$RIG_DIR/asound.conf"
  export JACK_NO_START_SERVER=1
  export WORTFANG_RIG_AUDIO=1
  rig_log "fake sound card on $PULSE_SERVER"
}

# Wine in a prefix of this rig's own, drawing on the rig's screen and playing into (and recording
# from) its PulseAudio: start it after the desktop and the sound card. A new prefix takes ~20 s.
rig_start_wine() {
  export WINEPREFIX="$RIG_DIR/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
  export WINEARCH=win64
  if ! wineboot -i >"$RIG_DIR/wineboot.log" 2>&1; then
    rig_log "wine prefix could not be made"; rig_dump_logs; return 1
  fi
  rig_log "wine prefix in $WINEPREFIX"
}

# A headless sway session for the Wayland tests, beside the X11 desktop. sway refuses to run as
# root, so as root it runs as nobody with a runtime folder of its own; our processes reach its
# socket by path. No XWayland, no bar: a bare compositor. Its socket is exported as
# WORTFANG_RIG_WAYLAND, not WAYLAND_DISPLAY: the X11 tests keep an X11 session; the Wayland tests
# set WAYLAND_DISPLAY themselves.
rig_start_sway() {
  local dir="$RIG_DIR/sway" sock="" as_user=()
  mkdir -p "$dir/run"
  chmod 700 "$dir/run"
  if [ "$(id -u)" -eq 0 ]; then
    chmod 711 "$RIG_DIR"
    chmod 755 "$dir"
    chown 65534:65534 "$dir/run"
    as_user=(setpriv --reuid=65534 --regid=65534 --clear-groups)
  fi
  cat >"$dir/config" <<SWAY
xwayland disable
output HEADLESS-1 resolution 1280x800
default_border none
focus_on_window_activation focus
SWAY
  chmod 644 "$dir/config"
  env -i PATH="/usr/sbin:/usr/bin:/sbin:/bin" HOME="$dir" XDG_RUNTIME_DIR="$dir/run" WLR_BACKENDS=headless \
    WLR_LIBINPUT_NO_DEVICES=1 WLR_RENDERER=pixman "${as_user[@]}" sway -c "$dir/config" \
    >"$RIG_DIR/sway.log" 2>&1 &
  RIG_PIDS+=($!)
  local end=$((SECONDS + 20))
  while [ $SECONDS -lt $end ]; do
    sock=$(find "$dir/run" -maxdepth 1 -type s -name 'wayland-*' 2>/dev/null | head -n1)
    [ -n "$sock" ] && break
    sleep 0.1
  done
  [ -n "$sock" ] || { rig_log "sway did not start"; rig_dump_logs; return 1; }
  SWAYSOCK=$(find "$dir/run" -maxdepth 1 -type s -name 'sway-ipc.*' | head -n1)
  export SWAYSOCK
  rig_wait 10 swaymsg -t get_outputs || { rig_log "sway does not answer"; rig_dump_logs; return 1; }
  export WORTFANG_RIG_WAYLAND="$sock"
  rig_log "sway on $sock"
}

rig_stop() {
  local i
  # The wine server of our own prefix, and only that one.
  if [ -n "${WINEPREFIX:-}" ] && [ -n "$RIG_DIR" ] && [ "${WINEPREFIX#"$RIG_DIR"}" != "$WINEPREFIX" ]; then
    wineserver -k >/dev/null 2>&1 || true
  fi
  for ((i = ${#RIG_PIDS[@]} - 1; i >= 0; i--)); do
    kill "${RIG_PIDS[i]}" 2>/dev/null || true
  done
  for ((i = ${#RIG_PIDS[@]} - 1; i >= 0; i--)); do
    wait "${RIG_PIDS[i]}" 2>/dev/null || true
  done
  RIG_PIDS=()
  [ -n "$RIG_DIR" ] && rm -rf "$RIG_DIR"
  RIG_DIR=""
}
