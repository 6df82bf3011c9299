#!/usr/bin/env bash
# Builds the Debian package, installs it with apt-get, runs the installed program on the headless
# desktop (test_installed_program), purges it and checks that nothing of ours is left behind. Whatever
# happens, the machine is left with the packages and files it had before.
# Usage: check_package.sh SOURCE_DIR BINARY_DIR
set -uo pipefail
SRC="$1"
BIN="$2"
# A folder of earlier runs keeps its build, so a second run builds only what changed.
OUT="${WORTFANG_PACKAGE_DIR:-$BIN/package-test}"
SKIP=77

if [ -z "${WORTFANG_RIG_DESKTOP:-}" ] || [ -z "${WORTFANG_RIG_AUDIO:-}" ]; then
  echo "skipped: no headless desktop or fake sound card (run scripts/test)"; exit $SKIP
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  sudo -n true 2>/dev/null || { echo "skipped: installing a package needs root or sudo without password"; exit $SKIP; }
  SUDO="sudo -n"
fi
if dpkg-query -W -f='${Status}' wortfang 2>/dev/null | grep -q "installed"; then
  echo "FAIL: a wortfang package is already installed here; the test does not touch it"; exit 1
fi

# Anything named after us outside the source and build trees and the user's data folder.
ours() {
  find / -xdev \( -path /proc -o -path /sys -o -path /dev -o -path "$SRC" -o -path "$BIN" -o -path /work \
    -o -path "$HOME/.cache" -o -path '/tmp/*' \) -prune -o -iname '*wortfang*' -print 2>/dev/null | sort
}
packages() { dpkg-query -W -f='${Package}:${Architecture} ${db:Status-Abbrev}\n' | awk '$2 ~ /^ii/ {print $1}' | sort; }

packages_before=$(packages)
files_before=$(ours)
installed=0
status=0

cleanup() {
  # A program left running by a failed test is ended by its pid, never by name.
  for exe in /proc/[0-9]*/exe; do
    if [ "$(readlink "$exe" 2>/dev/null)" = /usr/bin/wortfang ]; then
      pid=${exe#/proc/}; pid=${pid%/exe}; kill "$pid" 2>/dev/null
    fi
  done
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq wortfang >/dev/null 2>&1
    installed=0
  fi
  # Whatever the installation pulled in goes again.
  extra=$(comm -13 <(echo "$packages_before") <(packages))
  if [ -n "$extra" ]; then
    echo "purging what the installation brought along: $(echo $extra)"
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq $extra >/dev/null 2>&1
  fi
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; status=1; }

echo "== building the package"
WORTFANG_BUILD_DIR="$BIN" WORTFANG_JOBS="${WORTFANG_JOBS:-$(nproc)}" "$SRC/scripts/package" "$OUT" || { echo "FAIL: scripts/package"; exit 1; }
deb=$(ls "$OUT"/wortfang_*.deb)
case "$(basename "$deb")" in
  wortfang_1.3.1_*.deb) ;;
  *) fail "package file $(basename "$deb") is not version 1.3.1" ;;
esac

echo "== its control data"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for lib in libqt6widgets6 libc6 libsqlite3-0 libportaudio2 libcurl4 libarchive13 libxcb1; do
  grep -q "$lib" <<<"$depends" || fail "Depends lacks $lib (dpkg-shlibdeps not used?)"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/wortfang ./usr/bin/wortfang-selbsttest \
  ./usr/lib/wortfang/sherpa-onnx/libsherpa-onnx-c-api.so ./usr/lib/wortfang/sherpa-onnx/libonnxruntime.so \
  ./usr/lib/wortfang/silero-vad/silero_vad.onnx ./usr/share/man/man1/wortfang.1.gz \
  ./usr/share/man/man1/wortfang-selbsttest.1.gz ./usr/share/doc/wortfang/copyright; do
  grep -qx "$f" <<<"$contents" || fail "package lacks $f"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx "./usr/share/icons/hicolor/${size}x${size}/apps/wortfang.png" <<<"$contents" || fail "no ${size}px icon"
done
grep -q '^./usr/share/applications/.*\.desktop$' <<<"$contents" || fail "no launcher"
grep -q '^./usr/share/metainfo/.*\.metainfo\.xml$' <<<"$contents" || fail "no AppStream data"
if grep -qv '^./usr/' <<<"$(grep -v '^./$' <<<"$contents")"; then fail "files outside /usr: $(grep -v '^./usr' <<<"$contents")"; fi

echo "== installing"
installed=1
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "$deb" || { echo "FAIL: apt-get install"; exit 1; }
desktop=$(ls /usr/share/applications/*.desktop | xargs grep -l '^Exec=wortfang' | head -n1)
[ -n "$desktop" ] || fail "no installed launcher starts wortfang"
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$desktop" || fail "launcher invalid"; fi
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net --pedantic /usr/share/metainfo/*wortfang*.metainfo.xml ||
    appstreamcli validate --no-net /usr/share/metainfo/*.metainfo.xml >/dev/null 2>&1 ||
    fail "AppStream data invalid"
fi
for icon in /usr/share/icons/hicolor/*/apps/wortfang.png; do
  want=$(basename "$(dirname "$(dirname "$icon")")")
  got=$(identify -format '%wx%h' "$icon" 2>/dev/null)
  [ "$got" = "$want" ] || fail "$icon is $got"
done
for page in wortfang wortfang-selbsttest; do
  warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l "/usr/share/man/man1/$page.1.gz" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man page $page: $warnings"
done

echo "== the installed program"
run=$(WORTFANG_DESKTOP_FILE="$desktop" "$BIN/bin/test_installed_program" 2>&1)
code=$?
echo "$run"
# A skipped or filtered-out case would end with status 0 as well.
if [ $code -ne 0 ] || ! grep -q '^\[  PASSED  \] 1 test\.$' <<<"$run" || grep -q '^\[  SKIPPED \]' <<<"$run"; then
  fail "installed program"
fi

echo "== removing"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq wortfang || fail "apt-get purge"
installed=0
cleanup
left=$(comm -13 <(echo "$files_before") <(ours))
[ -z "$left" ] || fail "left behind: $left"
[ "$(packages)" = "$packages_before" ] || fail "installed packages differ: $(diff <(echo "$packages_before") <(packages))"
[ $status = 0 ] && echo "package test passed"
exit $status
