#!/usr/bin/env python3
"""A scriptable HTTP(S) server on 127.0.0.1 for the client and notifier tests.

Prints "PORT <n>" on its first line once it listens (port chosen by the OS),
then serves until stdin closes or it is killed. Every request is appended to
the JSON-lines file given with --log (method, path, headers, body in base64).

What a request gets back is steered by its path and query:
  /reply?status=S&body=B&ctype=T&delay=MS&body_delay=MS
      status S (default 200) with body B after waiting MS milliseconds;
      body_delay sends the head first and the body that much later.
  /redirect?to=URL&status=S     a redirect (default 302) to URL.
  /chain/N                      N redirects in a row, then 200 "end".
  /big?size=N                   N bytes of "x".
  /silent                       never answers; the connection stays open
                                until the client closes it.
Anything else is an echo: 200 with a JSON object of method, path, headers
and body.
"""
import argparse
import base64
import json
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def _record(self, body):
        entry = {
            "method": self.command,
            "path": self.path,
            "headers": [[k, v] for k, v in self.headers.items()],
            "body": base64.b64encode(body).decode(),
        }
        if self.server.log_path:
            with self.server.log_lock, open(self.server.log_path, "a") as f:
                f.write(json.dumps(entry) + "\n")
        return entry

    def _send(self, status, body=b"", ctype="text/plain", extra=None, body_delay=0):
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        for k, v in (extra or {}).items():
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.flush()
        if body_delay:
            time.sleep(body_delay / 1000)
        if body:
            self.wfile.write(body)

    def _handle(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        entry = self._record(body)
        url = urlsplit(self.path)
        q = {k: v[0] for k, v in parse_qs(url.query, keep_blank_values=True).items()}
        if url.path == "/reply":
            time.sleep(int(q.get("delay", 0)) / 1000)
            status = int(q.get("status", 200))
            payload = q.get("body", "").encode()
            if status in (204, 304):
                self.send_response(status)
                self.end_headers()
                return
            self._send(status, payload, q.get("ctype", "application/json"),
                       body_delay=int(q.get("body_delay", 0)))
        elif url.path == "/redirect":
            self._send(int(q.get("status", 302)), b"", None, {"Location": q["to"]})
        elif url.path.startswith("/chain/"):
            n = int(url.path.split("/")[2])
            if n == 0:
                self._send(200, b"end")
            else:
                self._send(302, b"", None, {"Location": "/chain/%d" % (n - 1)})
        elif url.path == "/silent":
            while self.connection.recv(4096):
                pass
            self.close_connection = True
        elif url.path == "/big":
            self._send(200, b"x" * int(q.get("size", 0)))
        else:
            self._send(200, json.dumps(entry).encode(), "application/json")

    do_GET = _handle
    do_POST = _handle


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--log")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    args = ap.parse_args()

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    server.log_path = args.log
    server.log_lock = threading.Lock()
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    # Ends with the test: when the parent closes our stdin or dies.
    sys.stdin.read()
    server.shutdown()


if __name__ == "__main__":
    main()
