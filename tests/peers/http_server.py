#!/usr/bin/python3
"""A small HTTP/1.1 server for the transport's tests, on a free loopback port.

  GET /hello      200 "hello" (with the request's Host header echoed in X-Host)
  GET /redirect   302 to /hello (the agent's clients never follow it)
  GET /bytes/N    200 with N bytes "x" (Content-Length); /chunked/N the same, chunked
  POST /echo      200 with the request body
With --ca-out it serves HTTPS (TLS 1.3 minimum) with a certificate for --name and 127.0.0.1
from an authority of its own, written to that file. Prints "HTTP <port>" once listening.
"""

import argparse
import http.server
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402
import pki  # noqa: E402


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        peerlib.log(fmt % args)

    def reply(self, status, body, headers=()):
        self.send_response(status)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading at its limit

    def send_chunked(self, size):
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        try:
            while size > 0:
                n = min(size, 4096)
                self.wfile.write(b"%x\r\n" % n + b"x" * n + b"\r\n")
                size -= n
            self.wfile.write(b"0\r\n\r\n")
        except (BrokenPipeError, ConnectionResetError):
            pass  # the client stopped reading at its limit

    def do_GET(self):
        if self.path == "/hello":
            self.reply(200, b"hello", [("X-Host", self.headers.get("Host", ""))])
        elif self.path == "/redirect":
            self.reply(302, b"", [("Location", "/hello")])
        elif self.path.startswith("/bytes/"):
            self.reply(200, b"x" * int(self.path.split("/")[2]))
        elif self.path.startswith("/chunked/"):
            self.send_chunked(int(self.path.split("/")[2]))
        else:
            self.reply(404, b"not found")

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        self.reply(200 if self.path == "/echo" else 404, body)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca-out", default="")
    parser.add_argument("--name", default="localhost")
    args = parser.parse_args()
    server = http.server.ThreadingHTTPServer((peerlib.LOOPBACK, 0), Handler)
    if args.ca_out:
        context = pki.server_context(args.ca_out, "vls test HTTP CA", [args.name],
                                     "vls-http-peer-", tls13_only=True)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    peerlib.serve_threads("HTTP", server)


if __name__ == "__main__":
    main()
