#!/usr/bin/env bash
# The documents against the programs as built: each man page names every option and exit code that
# its program's help names, and groff hyphenates no German word in it; the AppStream data, the
# package's copyright file and the program agree on the licence and the desktops; the third-party
# notices name every library the programs link.
#   tests/scripts/check_documents.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
root=$1
build=$2
fail=0
bad() { echo "FAIL: $*"; fail=1; }

# The help of a program without any desktop, as a user reads it in a terminal.
help_of() { env -u DISPLAY -u WAYLAND_DISPLAY "$build/bin/$1" --help; }

for program in wortfang wortfang-selbsttest; do
  page="$root/packaging/$program.1"
  help=$(help_of "$program") || { bad "$program --help failed"; continue; }
  # The page as a reader sees it, at a narrow width where line breaks are frequent.
  rendered=$(LC_ALL=C.UTF-8 MANWIDTH=60 man -E UTF-8 -l "$page" 2>/dev/null | col -b)
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null || true)
  [ -z "$warnings" ] || bad "$program.1 gives groff warnings: $warnings"

  # Every option the help offers: words beginning with "-" after a blank, "[" or "|".
  options=$(grep -oE '(^|[ [|,])--?[a-z][a-z-]*' <<<"$help" | sed 's/^[ [|,]//' | sort -u)
  [ "$(wc -l <<<"$options")" -ge 3 ] || bad "too few options found in the help of $program: $options"
  for option in $options; do
    grep -qwF -- "$option" <<<"$rendered" || bad "$program.1 does not name $option"
  done

  # Every exit code of the help's "Exit-Status:" block has its entry under EXIT-STATUS.
  codes=$(sed -n '/^Exit-Status:/,/^$/p' <<<"$help" | sed -n 's/^  \([0-9]\+\)  .*/\1/p')
  [ -n "$codes" ] || bad "the help of $program names no exit codes"
  section=$(sed -n '/^\.SH EXIT-STATUS/,/^\.SH /p' "$page")
  for code in $codes; do
    grep -qx "\.B $code" <<<"$section" || bad "$program.1 has no exit code $code under EXIT-STATUS"
  done

  # A line that ends in a hyphen joined to the next line's first word must be a word of the page
  # set without line breaks; otherwise groff split a word ("Modellspe-icher"). The ASCII device
  # hyphenates as a plain terminal does.
  render() { groff -k -Tascii -man -rLL="$1n" -P-cbou "$page" 2>/dev/null; }
  unbroken=$(render 5000)
  for width in 50 60 70 80; do
    while IFS=$'\t' read -r head tail; do
      grep -qF -- "$head$tail" <<<"$unbroken" || bad "$program.1 hyphenates '$head$tail' at width $width"
    done < <(render "$width" | awk '{ if (prev != "") { split($1, w, /[^[:alnum:]-]/); print prev "\t" w[1] }
                                      prev = "" }
                                    /[[:alpha:]]-$/ { n = split($0, w, " "); prev = w[n] }')
  done
done

# The licence the program names is the one of the AppStream data and of the package's copyright.
licence=$(env -u DISPLAY -u WAYLAND_DISPLAY "$build/bin/wortfang" --version | sed -n 's/^Lizenz: \([^ ]*\).*/\1/p')
[ "$licence" = GPL-3.0-or-later ] || bad "wortfang --version names the licence '$licence'"
metainfo="$root/packaging/metainfo.xml.in"
grep -qF "<project_license>$licence</project_license>" "$metainfo" || bad "AppStream project_license is not $licence"
for desktop in X11 Wayland; do
  grep -q "$desktop" "$metainfo" || bad "AppStream description does not name $desktop"
  grep -A8 'CPACK_DEBIAN_PACKAGE_DESCRIPTION' "$root/packaging/CMakeLists.txt" | grep -q "$desktop" ||
    bad "package description does not name $desktop"
done
awk '/^Files: \*$/ { star = 1; next } star && /^License:/ { print $2; exit }' "$root/packaging/copyright" |
  grep -qx 'GPL-3+' || bad "packaging/copyright does not license Files: * as GPL-3+"
cmp -s "$root/LICENSE" /usr/share/common-licenses/GPL-3 || bad "LICENSE is not the GPL-3 text"

# Every library either program links has a notice (the C and C++ runtime excepted).
notices="$root/packaging/third-party-notices.txt"
notice_for() {
  case "$1" in
    libQt6*) echo "Qt 6" ;;
    libarchive.*) echo libarchive ;;
    libportaudio.*) echo PortAudio ;;
    libfftw3*) echo FFTW ;;
    libpcre2-*) echo PCRE2 ;;
    libxcb*) echo libxcb ;;
    libX11.*) echo libX11 ;;
    libwayland-client.*) echo libwayland-client ;;
    libxkbcommon.*) echo libxkbcommon ;;
    libasound.*) echo ALSA ;;
    libjack.*) echo JACK ;;
    libcrypto.* | libssl.*) echo OpenSSL ;;
    libtomlplusplus.*) echo "toml++" ;;
    libcurl.*) echo libcurl ;;
    libfmt.*) echo "{fmt}" ;;
    libicu*) echo ICU ;;
    libsqlite3.*) echo SQLite ;;
    libz.*) echo zlib ;;
    libbz2.*) echo bzip2 ;;
    libstdc++.* | libm.* | libgcc_s.* | libc.* | ld-linux*) echo - ;;
    *) echo "" ;;
  esac
}
for program in wortfang wortfang-selbsttest; do
  while read -r needed; do
    name=$(notice_for "$needed")
    if [ -z "$name" ]; then
      bad "$program links $needed, which this check does not know: add its notice and a line here"
    elif [ "$name" != - ]; then
      grep -qF -- "$name" "$notices" || bad "$program links $needed, but the notices do not name $name"
    fi
  done < <(readelf -d "$build/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
done

[ $fail = 1 ] || echo "documents agree with the programs"
exit $fail
