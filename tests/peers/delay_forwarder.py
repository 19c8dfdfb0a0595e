#!/usr/bin/python3
"""A TCP forwarder that gives a link its one-way delay: each connection to its loopback port is
passed on to --to (a loopback port), and every chunk read from either end is written to the
other --delay-ms after it was read, in order. It reads at once whatever comes, so it adds
delay and never a queue of its own: a link's rate and buffer are shaped elsewhere (tc), the
kernel here having no netem.

Prints "FORWARD <port>" once listening.
"""

import argparse
import asyncio

import peerlib


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--to", type=int, required=True, help="the loopback port passed on to")
    parser.add_argument("--delay-ms", type=float, required=True, help="the one-way delay")
    args = parser.parse_args()
    delay = args.delay_ms / 1000

    async def handle(reader, writer):
        try:
            up_reader, up_writer = await asyncio.open_connection(peerlib.LOOPBACK, args.to)
        except OSError:
            writer.close()
            return
        await peerlib.relay((reader, writer), (up_reader, up_writer), delay)

    await peerlib.serve("FORWARD", asyncio.start_server, handle)


if __name__ == "__main__":
    peerlib.run(main)
