#!/usr/bin/env bash
# win32_capture.sh EMULATOR TEST_EXE: runs the Windows capture test twice under the rig's PulseAudio,
# first while a 440 Hz tone (amplitude 0.5) plays into the virtual microphone, then in silence.
set -uo pipefail
emulator=$1 exe=$2
if [ -z "${PULSE_SERVER:-}" ]; then
  echo "no PulseAudio of the rig (run scripts/test)"
  exit 77
fi
tone=$(mktemp --suffix=.wav)
trap 'rm -f "$tone"; [ -n "${player:-}" ] && kill "$player" 2>/dev/null' EXIT
sox -n -r 16000 -c 1 -b 16 "$tone" synth 60 sine 440 vol 0.5
paplay -d micfeed "$tone" &
player=$!
sleep 0.5
WORTFANG_MIC_TONE=1 "$emulator" "$exe" --gtest_color=no
first=$?
kill "$player" 2>/dev/null
wait "$player" 2>/dev/null
player=""
sleep 0.5
WORTFANG_MIC_TONE=0 "$emulator" "$exe" --gtest_color=no
second=$?
[ "$first" = 0 ] && [ "$second" = 0 ]
