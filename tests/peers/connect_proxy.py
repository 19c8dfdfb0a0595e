#!/usr/bin/python3
"""An HTTP CONNECT proxy for the network path's tests, listening on a free loopback port.

Modes:
  plain    answers 200 and relays bytes to the destination (loopback destinations only)
  auth     the same, but only with "Proxy-Authorization: Basic base64(--user:--password)";
           otherwise 407 Proxy Authentication Required
  http10   answers "HTTP/1.0 200 OK" and relays
  ahead    answers 200 and, in the same packet, the bytes "AHEAD:" before relaying
  refuse   answers 403 Forbidden
  bad      answers a line that is not HTTP
  slow     reads the request and never answers
Prints "PROXY <port>" once listening. With --echo it also serves an echo listener (printed as
"ECHO <port>") as a destination. Every request head it receives is printed to stderr with the
credentials masked.
"""

import argparse
import asyncio
import base64
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402


async def answer_and_close(writer, answer):
    """Sends the proxy's own answer instead of relaying, and ends the connection."""
    writer.write(answer)
    await writer.drain()
    writer.close()


def make_handler(args):
    expected = "Basic " + base64.b64encode(f"{args.user}:{args.password}".encode()).decode()

    async def handle(reader, writer):
        try:
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, ConnectionError):
            writer.close()
            return
        lines = head.decode("latin-1").split("\r\n")
        peerlib.log("request:", lines[0])
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        parts = lines[0].split(" ")
        if len(parts) != 3 or parts[0] != "CONNECT":
            await answer_and_close(writer, b"HTTP/1.1 405 Method Not Allowed\r\n\r\n")
            return
        target = parts[1]
        if args.mode == "slow":
            await asyncio.sleep(3600)
            return
        if args.mode == "bad":
            await answer_and_close(writer, b"SSH-2.0-nothing-like-http\r\n\r\n")
            return
        if args.mode == "refuse":
            await answer_and_close(writer, b"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")
            return
        if args.mode == "auth" and headers.get("proxy-authorization") != expected:
            await answer_and_close(writer, b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                   b"Proxy-Authenticate: Basic realm=\"test\"\r\n"
                                   b"Content-Length: 0\r\n\r\n")
            return
        host, _, port = target.rpartition(":")
        host = host.strip("[]")
        if host != args.allow_host and not peerlib.is_loopback(host):
            await answer_and_close(writer, b"HTTP/1.1 403 Forbidden\r\n\r\n")
            return
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1" if host ==
                                                                 args.allow_host else host,
                                                                 int(port))
        except OSError:
            await answer_and_close(writer, b"HTTP/1.1 502 Bad Gateway\r\n\r\n")
            return
        reply = b"HTTP/1.0 200 OK\r\n\r\n" if args.mode == "http10" else \
            b"HTTP/1.1 200 Connection established\r\n\r\n"
        if args.mode == "ahead":
            reply += b"AHEAD:"
        writer.write(reply)
        await writer.drain()
        await peerlib.relay((reader, writer), (up_reader, up_writer))

    return handle


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="plain")
    parser.add_argument("--user", default="")
    parser.add_argument("--password", default="")
    parser.add_argument("--echo", action="store_true")
    # A name (besides loopback addresses) that the proxy accepts and sends to 127.0.0.1.
    parser.add_argument("--allow-host", default="destination.test")
    args = parser.parse_args()
    if args.echo:
        await peerlib.listen("ECHO", asyncio.start_server, peerlib.pipe)  # the echo
    await peerlib.serve("PROXY", asyncio.start_server, make_handler(args))


if __name__ == "__main__":
    peerlib.run(main)
