#!/usr/bin/env bash
# Keeps the floors honest: system headers, D-Bus and system conditionals only inside
# src/wortfang/platform/, the application's headers only inside the application, and the floor
# base/ standing on nothing else of ours.
# Usage: check_floors.sh SOURCE_DIR
set -uo pipefail
cd "$1" || exit 2
fail=0
report() {
  echo "$1:"
  sed 's/^/  /' <<<"$2"
  fail=1
}

system_headers='^[[:space:]]*#[[:space:]]*include[[:space:]]*<(unistd|fcntl|pthread|poll|signal|dlfcn|pwd|grp|malloc|spawn|dirent|sched|termios|execinfo|windows|winsock2|shlobj)\.h>|^[[:space:]]*#[[:space:]]*include[[:space:]]*<(sys|X11|xcb)/'
found=$(grep -rnEi --include='*.cpp' --include='*.h' "$system_headers" src | grep -v '^src/wortfang/platform/')
[ -z "$found" ] || report "system header outside src/wortfang/platform/" "$found"

# The desktop's message bus is operating-system contact as well.
found=$(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(QtDBus/)?QDBus' src |
  grep -v '^src/wortfang/platform/')
[ -z "$found" ] || report "D-Bus outside src/wortfang/platform/" "$found"

# Each system's code is chosen by the folder it lives in, never by the preprocessor elsewhere.
found=$(grep -rnE --include='*.cpp' --include='*.h' '^[[:space:]]*#[[:space:]]*(if|ifdef|ifndef|elif)\b.*(_WIN32|_WIN64|__MINGW|_MSC_VER|Q_OS_|__linux__|__unix__|__APPLE__)' src |
  grep -v '^src/wortfang/platform/')
[ -z "$found" ] || report "system conditional outside src/wortfang/platform/" "$found"

# Tests and benchmarks stand above every floor: they may build the program's own wiring.
found=$(grep -rnE --include='*.cpp' --include='*.h' '#[[:space:]]*include[[:space:]]*"wortfang/app/' src |
  grep -vE '^src/wortfang/app/')
[ -z "$found" ] || report "application header outside the application" "$found"

# What is compiled into wortfang_base: base/ itself and each platform's implementation of base/os.h.
base_files=$(find src/wortfang/base -name '*.cpp' -o -name '*.h'; find src/wortfang/platform -name 'base_*.cpp')
found=$(grep -nE '#[[:space:]]*include[[:space:]]*"wortfang/' $base_files | grep -v '"wortfang/base/')
[ -z "$found" ] || report "base/ includes something of ours outside base/" "$found"

exit $fail
