#!/usr/bin/python3
"""Loopback HTTPS server for the tests: serves files of one folder and a few misbehaving answers.

Paths:
  /files/<rel>              the file, with Content-Length
  /nolength/<rel>           the file without Content-Length (connection closes at the end)
  /truncate/<n>/<rel>       announces the whole file but sends only n bytes, then closes
  /slow/<bytes_per_s>/<rel> the file, paced
  /big/<n>                  n bytes of "x" with Content-Length
  /bignolength/<n>          n bytes of "x" without Content-Length
  /redirect?to=<url>        302 to <url>
  /status/<code>            an empty answer with that status
  /hang                     reads the request and never answers
Every request is appended to the log file as "METHOD PATH\tUser-Agent".
"""
import argparse
import http.server
import os
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--cert", required=True)
    ap.add_argument("--key", required=True)
    ap.add_argument("--port-file", required=True)
    ap.add_argument("--log", required=True)
    args = ap.parse_args()
    root = os.path.realpath(args.root)
    log_lock = threading.Lock()

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *a):
            pass

        def resolve(self, rel):
            p = os.path.realpath(os.path.join(root, urllib.parse.unquote(rel)))
            if not p.startswith(root + os.sep) or not os.path.isfile(p):
                return None
            return p

        def not_found(self):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()

        def body(self, data, length=True, chunk=65536, pace=None):
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            if length:
                self.send_header("Content-Length", str(len(data)))
            else:
                self.send_header("Connection", "close")
                self.close_connection = True
            self.end_headers()
            for i in range(0, len(data), chunk):
                self.wfile.write(data[i:i + chunk])
                if pace:
                    self.wfile.flush()
                    time.sleep(chunk / pace)

        def do_GET(self):
            with log_lock, open(args.log, "a") as f:
                f.write("%s %s\t%s\n" % (self.command, self.path, self.headers.get("User-Agent", "")))
            url = urllib.parse.urlparse(self.path)
            parts = url.path.lstrip("/").split("/", 1)
            kind, rest = parts[0], (parts[1] if len(parts) > 1 else "")
            try:
                if kind in ("files", "nolength"):
                    p = self.resolve(rest)
                    if not p:
                        return self.not_found()
                    with open(p, "rb") as fh:
                        self.body(fh.read(), length=(kind == "files"))
                elif kind == "truncate":
                    n, rel = rest.split("/", 1)
                    p = self.resolve(rel)
                    if not p:
                        return self.not_found()
                    with open(p, "rb") as fh:
                        data = fh.read()
                    self.send_response(200)
                    self.send_header("Content-Length", str(len(data)))
                    self.end_headers()
                    self.wfile.write(data[: int(n)])
                    self.wfile.flush()
                    self.close_connection = True
                elif kind == "slow":
                    rate, rel = rest.split("/", 1)
                    p = self.resolve(rel)
                    if not p:
                        return self.not_found()
                    with open(p, "rb") as fh:
                        self.body(fh.read(), chunk=4096, pace=float(rate))
                elif kind in ("big", "bignolength"):
                    self.body(b"x" * int(rest), length=(kind == "big"), chunk=1 << 20)
                elif kind == "redirect":
                    to = urllib.parse.parse_qs(url.query).get("to", [""])[0]
                    self.send_response(302)
                    self.send_header("Location", to)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif kind == "status":
                    self.send_response(int(rest))
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                elif kind == "hang":
                    time.sleep(3600)
                else:
                    self.not_found()
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                self.close_connection = True

    class Server(http.server.ThreadingHTTPServer):
        daemon_threads = True

    httpd = Server(("127.0.0.1", 0), Handler)
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(args.cert, args.key)
    httpd.socket = ctx.wrap_socket(httpd.socket, server_side=True)
    tmp = args.port_file + ".tmp"
    with open(tmp, "w") as f:
        f.write(str(httpd.server_address[1]))
    os.rename(tmp, args.port_file)
    try:
        httpd.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
