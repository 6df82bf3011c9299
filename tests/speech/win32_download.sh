#!/usr/bin/env bash
# win32_download.sh EMULATOR TEST_EXE ARCHIVES: runs the Windows model-archive test with a loopback
# HTTPS server (tests/support/https_server.py) serving ARCHIVES, its CA made here with openssl.
set -uo pipefail
emulator=$1 exe=$2 archives=$3
here=$(cd "$(dirname "$0")" && pwd)
command -v openssl >/dev/null && [ -x /usr/bin/python3 ] || { echo "openssl or python3 missing"; exit 77; }
work=$(mktemp -d)
trap '[ -n "${server:-}" ] && kill "$server" 2>/dev/null; rm -rf "$work"' EXIT
cd "$work"
printf '%s\n' "subjectAltName=DNS:localhost,IP:127.0.0.1" "basicConstraints=CA:FALSE" \
  "keyUsage=digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" >ext.cnf
{
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj '/CN=Wortfang Test CA' -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=localhost' \
    -keyout server.key -out server.csr &&
  openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
    -out server.pem
} >openssl.log 2>&1 || { cat openssl.log; exit 1; }
/usr/bin/python3 "$here/../support/https_server.py" --root "$archives" --cert server.pem --key server.key \
  --port-file port --log requests.log &
server=$!
for _ in $(seq 150); do [ -s port ] && break; sleep 0.1; done
[ -s port ] || { echo "the loopback server did not start"; exit 1; }
# wine shows the root of the Linux file system as drive Z:.
WORTFANG_TEST_HTTPS="https://127.0.0.1:$(cat port)" WORTFANG_TEST_CA="Z:${work//\//\\}\\ca.pem" \
  "$emulator" "$exe" --gtest_color=no
