#!/usr/bin/python3
"""The gateway's tunnel relay for the network path's tests: TLS WebSocket on a free loopback
port, at /relay/v1/agent-tunnel, relaying binary messages to and from a TCP backend.

Sub-protocol modes:
  select   selects "vls.tunnel.v1" when offered (the relay as it should be)
  missing  selects no sub-protocol
  other    selects "vls.other.v1"
  reject   refuses the upgrade with HTTP 403
  big      selects the sub-protocol, then sends one message of 8 MiB + 1 byte
The server certificate is for --name and 127.0.0.1, issued by an authority of its own whose
certificate is written to --ca-out. Prints "RELAY <port>" once listening.
"""

import argparse
import asyncio
import http
import os
import sys

import websockets
import websockets.server

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import peerlib  # noqa: E402
import pki  # noqa: E402

SUBPROTOCOL = "vls.tunnel.v1"


def protocol_class(mode):
    class Protocol(websockets.server.WebSocketServerProtocol):
        def select_subprotocol(self, client_subprotocols, server_subprotocols):
            if mode == "missing":
                return None
            if mode == "other":
                return "vls.other.v1"
            return SUBPROTOCOL if SUBPROTOCOL in client_subprotocols else None

    return Protocol


def make_handler(args):
    async def relay(ws, path=None):
        if args.mode == "big":
            await ws.send(b"x" * (8 * 1024 * 1024 + 1))
            await ws.wait_closed()
            return
        host, _, port = args.backend.rpartition(":")
        reader, writer = await asyncio.open_connection(host, int(port))

        async def up():
            try:
                async for message in ws:
                    if isinstance(message, bytes):
                        writer.write(message)
                        await writer.drain()
            finally:
                writer.close()

        async def down():
            await peerlib.copy(reader, ws.send)
            await ws.close()

        await asyncio.gather(up(), down(), return_exceptions=True)

    return relay


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--mode", default="select")
    parser.add_argument("--name", default="localhost")
    parser.add_argument("--ca-out", required=True)
    parser.add_argument("--backend", default="")
    args = parser.parse_args()
    if args.backend and not peerlib.is_loopback(args.backend.rpartition(":")[0]):
        sys.exit("the backend must be a loopback address")

    context = pki.server_context(args.ca_out, "vls test relay CA", [args.name], "vls-relay-peer-")

    async def process_request(path, headers):
        if path != "/relay/v1/agent-tunnel":
            return http.HTTPStatus.NOT_FOUND, [], b""
        if args.mode == "reject":
            return http.HTTPStatus.FORBIDDEN, [], b""
        return None

    await peerlib.serve("RELAY", websockets.serve, make_handler(args), ssl=context,
                        create_protocol=protocol_class(args.mode),
                        process_request=process_request, max_size=None,
                        subprotocols=[SUBPROTOCOL])


if __name__ == "__main__":
    peerlib.run(main)
