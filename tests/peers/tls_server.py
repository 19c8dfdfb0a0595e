#!/usr/bin/python3
"""A TLS 1.3 server that requires a client certificate, on a free loopback port.

It makes its own authority and server certificate (for --name and 127.0.0.1), writes the
authority's certificate to --ca-out for the client to pin, trusts the client authority in
--client-ca, and after each handshake writes "hello <client CN>\\n", then echoes what it reads.
Prints "TLS <port>" once listening.
"""

import argparse
import asyncio
import os
import ssl
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402
import pki  # noqa: E402


async def handle(reader, writer):
    cert = writer.get_extra_info("peercert") or {}
    cn = ""
    for rdn in cert.get("subject", ()):
        for key, value in rdn:
            if key == "commonName":
                cn = value
    writer.write(f"hello {cn}\n".encode())
    await writer.drain()
    await peerlib.pipe(reader, writer)  # the echo


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", default="localhost")
    parser.add_argument("--ca-out", required=True)
    parser.add_argument("--client-ca", required=True)
    args = parser.parse_args()

    context = pki.server_context(args.ca_out, "vls test server CA", [args.name], "vls-tls-peer-",
                                 tls13_only=True)
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(args.client_ca)

    async def guarded(reader, writer):
        try:
            await handle(reader, writer)
        except Exception as e:  # a refused client is an ordinary outcome here
            peerlib.log("connection:", e)

    await peerlib.serve("TLS", asyncio.start_server, guarded, ssl=context)


if __name__ == "__main__":
    peerlib.run(main)
