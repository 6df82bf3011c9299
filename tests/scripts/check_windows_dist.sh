#!/usr/bin/env bash
# scripts/lib/windows-dist with stand-in programs and Qt DLLs made by the cross compiler: the folder
# gets every file where the program looks for it and the compiler's runtime DLLs its modules import;
# a module importing a DLL that is nowhere to be had fails the layout and keeps the previous folder.
set -euo pipefail
root=$1
mingw=x86_64-w64-mingw32
command -v $mingw-g++-posix >/dev/null || { echo "skipped: no mingw-w64 (scripts/setup --windows)"; exit 77; }
[ -f "$root/.runtime/sherpa-onnx-win/onnxruntime.dll" ] ||
  { echo "skipped: no Windows speech runtime (scripts/setup --windows)"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p build/bin qt/bin qt/plugins/platforms qt/plugins/styles elsewhere
echo "CMAKE_PROJECT_VERSION:STATIC=9.8.7" >build/CMakeCache.txt
# A C++ program linked against the compiler's shared runtime, as Qt's DLLs are.
printf '#include <string>\nint main(int n, char**) { return std::string(n, 0).size() > 9; }\n' >main.cpp
printf '__declspec(dllexport) int f(void) { return 1; }\n' >lib.c
$mingw-g++-posix -O1 main.cpp -o build/bin/Wortfang.exe
cp build/bin/Wortfang.exe build/bin/wortfang-selbsttest.exe
for dll in Qt6Core Qt6Gui Qt6Widgets; do $mingw-gcc-posix -shared lib.c -o qt/bin/$dll.dll; done
$mingw-gcc-posix -shared lib.c -o qt/plugins/platforms/qwindows.dll
$mingw-gcc-posix -shared lib.c -o qt/plugins/styles/qwindowsvistastyle.dll

fail=0
expect() {  # expect DESCRIPTION COMMAND...
  local what=$1
  shift
  "$@" || { echo "FAIL: $what"; fail=1; }
}
dist=out/dist/Wortfang
"$root/scripts/lib/windows-dist" --folder-only build qt out >log 2>&1 || { cat log; echo "FAIL: layout failed"; exit 1; }
for f in Wortfang.exe wortfang-selbsttest.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll platforms/qwindows.dll \
  styles/qwindowsvistastyle.dll sherpa-onnx/sherpa-onnx-c-api.dll sherpa-onnx/onnxruntime.dll \
  sherpa-onnx/onnxruntime_providers_shared.dll silero-vad/silero_vad.onnx translations/qtbase_de.qm qt.conf \
  libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll LICENSE.txt Drittkomponenten.txt \
  Lizenztexte/GPL-3.txt Lizenztexte/GPL-2.txt Lizenztexte/LGPL-3.txt Lizenztexte/Apache-2.0.txt; do
  expect "$f in the folder" test -f "$dist/$f"
done
# Every licence text the notices point to is in the folder, with Windows line ends.
for l in $(grep -o 'Lizenztexte/[A-Za-z0-9.-]*' "$root/packaging/third-party-notices.txt" | sort -u); do
  expect "$l named by the notices is shipped" test -f "$dist/$l.txt"
done
expect "the licence with Windows line ends" test "$(head -1 "$dist/LICENSE.txt" | od -An -c | grep -c '\\r')" = 1
expect "the runtime as pinned" cmp -s "$dist/sherpa-onnx/onnxruntime.dll" "$root/.runtime/sherpa-onnx-win/onnxruntime.dll"
expect "no installer with --folder-only" test ! -e out/Wortfang-9.8.7-setup.exe
# Debug information stays in the build.
expect "programs stripped" test "$(stat -c %s "$dist/Wortfang.exe")" -lt "$(stat -c %s build/bin/Wortfang.exe)"

# A Qt DLL that needs a DLL the Qt prefix does not have.
$mingw-gcc-posix -shared lib.c -o elsewhere/Qt6Network.dll -Wl,--out-implib,elsewhere/libQt6Network.a
printf 'int f(void);\n__declspec(dllexport) int g(void) { return f(); }\n' >uses.c
$mingw-gcc-posix -shared uses.c -o qt/bin/Qt6Gui.dll -Lelsewhere -lQt6Network
if "$root/scripts/lib/windows-dist" --folder-only build qt out >log 2>&1; then
  echo "FAIL: a missing Qt6Network.dll went unnoticed"; fail=1
fi
expect "the unmet import is named" grep -q 'unmet import: Qt6Gui.dll -> Qt6Network.dll' log
expect "the previous folder kept" test -f "$dist/Wortfang.exe"
expect "no half-made folder left" test ! -e out/dist/.Wortfang.new
# Once the DLL is there, the layout goes through.
cp elsewhere/Qt6Network.dll qt/bin/
if ! "$root/scripts/lib/windows-dist" --folder-only build qt out >log 2>&1; then
  cat log; echo "FAIL: Qt6Network.dll in the Qt prefix did not meet the import"; fail=1
fi
expect "a DLL of the Qt prefix copied in when imported" test -f "$dist/Qt6Network.dll"
[ $fail = 1 ] || echo "windows-dist checks passed"
exit $fail
