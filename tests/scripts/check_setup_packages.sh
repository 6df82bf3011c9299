#!/usr/bin/env bash
# ./run's set-up must bring only what building and running need: no test rig on a user's desktop.
set -euo pipefail
setup="$1/scripts/setup"
run=$("$setup" --print-packages run | sort -u)
test=$("$setup" --print-packages test | sort -u)
fail=0
both=$(comm -12 <(echo "$run") <(echo "$test"))
if [ -n "$both" ]; then echo "in both lists: $both"; fail=1; fi
# The rig's programs by name, whatever list they were put into.
for p in xvfb trayer openbox dunst pulseaudio pulseaudio-utils espeak-ng sox imagemagick xdotool xclip \
  xterm libgtest-dev libgmock-dev libbenchmark-dev python3-onnx lintian desktop-file-utils; do
  if grep -qx "$p" <<<"$run"; then echo "run set-up installs test package $p"; fail=1; fi
  grep -qx "$p" <<<"$test" || { echo "test set-up lacks $p"; fail=1; }
done
# What the build itself finds must be in the run list.
for p in qt6-base-dev portaudio19-dev libsqlite3-dev libtomlplusplus-dev libcurl4-openssl-dev xdg-utils; do
  grep -qx "$p" <<<"$run" || { echo "run set-up lacks $p"; fail=1; }
done
exit $fail
