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
import time

import peerlib


async def delayed(reader, writer, delay):
    """Copies `reader` into `writer`, each chunk `delay` seconds after it came, then closes
    `writer`."""
    due = asyncio.Queue()

    async def read():
        try:
            await peerlib.copy(reader, lambda data: due.put((time.monotonic() + delay, data)))
        except (ConnectionError, asyncio.CancelledError):
            pass
        await due.put((time.monotonic() + delay, b""))

    reading = asyncio.ensure_future(read())
    try:
        while True:
            at, data = await due.get()
            wait = at - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                return
            writer.write(data)
            await writer.drain()
    except (ConnectionError, asyncio.CancelledError):
        pass
    finally:
        reading.cancel()
        try:
            writer.close()
        except Exception:
            pass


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
        await asyncio.gather(delayed(reader, up_writer, delay),
                             delayed(up_reader, writer, delay))

    await peerlib.serve("FORWARD", asyncio.start_server, handle)


if __name__ == "__main__":
    peerlib.run(main)
