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
import tempfile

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
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            writer.write(data)
            await writer.drain()
    except (ConnectionError, ssl.SSLError):
        pass
    writer.close()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--name", default="localhost")
    parser.add_argument("--ca-out", required=True)
    parser.add_argument("--client-ca", required=True)
    args = parser.parse_args()

    authority = pki.Authority("vls test server CA")
    with open(args.ca_out, "w") as f:
        f.write(authority.pem())
    directory = tempfile.mkdtemp(prefix="vls-tls-peer-")
    cert_path, key_path = pki.server_files(directory, authority, [args.name])

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_cert_chain(cert_path, key_path)
    context.verify_mode = ssl.CERT_REQUIRED
    context.load_verify_locations(args.client_ca)

    async def guarded(reader, writer):
        try:
            await handle(reader, writer)
        except Exception as e:  # a refused client is an ordinary outcome here
            peerlib.log("connection:", e)

    server = await asyncio.start_server(guarded, "127.0.0.1", 0, ssl=context)
    peerlib.announce("TLS", server.sockets[0].getsockname()[1])
    peerlib.stop_on_term(asyncio.get_running_loop())
    await asyncio.Event().wait()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except RuntimeError:
        pass
