#!/usr/bin/env bash
# The recording desktop exists for the tests only: neither the program nor any library it is built
# from may carry it. Usage: check_no_fake.sh BUILD_DIR
set -uo pipefail
build="$1"
fake='platform::fake::|FakeDesktop'
fail=0
[ -x "$build/bin/wortfang" ] || { echo "$build/bin/wortfang is missing"; exit 1; }
if nm -C "$build/bin/wortfang" | grep -E "$fake" >/dev/null; then
  echo "bin/wortfang contains the fake desktop"
  fail=1
fi
while IFS= read -r lib; do
  if nm -C "$lib" 2>/dev/null | grep -E "$fake" >/dev/null; then
    echo "${lib#"$build"/} contains the fake desktop"
    fail=1
  fi
done < <(find "$build/src" -name 'libwortfang_*.a' ! -name 'libwortfang_platform_fake.a')
exit $fail
