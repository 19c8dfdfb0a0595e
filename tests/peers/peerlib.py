"""Small helpers shared by the test peers: serve on a free loopback port and announce it, stop
on SIGTERM or when orphaned, copy bytes between connections.

An asyncio peer builds its servers in a coroutine `main` that ends with `await serve(...)`, and
runs it with `run(main)`:

    async def main():
        await peerlib.serve("TLS", asyncio.start_server, handle, ssl=context)

    if __name__ == "__main__":
        peerlib.run(main)
"""

import asyncio
import os
import signal
import ssl
import sys
import threading
import time

LOOPBACK = "127.0.0.1"
CHUNK = 65536


def announce(name, port):
    """Tells the test which loopback port a listener took: one "NAME PORT" line on stdout."""
    print(f"{name} {port}", flush=True)


def exit_when_orphaned():
    """Ends the peer once the test that started it is gone.

    A test process that dies (a crash, a sanitizer report, a time-out) cannot stop its peers; a
    peer left running would keep the test's output pipe open and CTest waiting for it.
    """
    parent = os.getppid()

    def watch():
        while os.getppid() == parent:
            time.sleep(1)
        os._exit(0)

    threading.Thread(target=watch, daemon=True).start()


async def listen(name, start, handler, **options):
    """Starts a server with `start` (asyncio.start_server, websockets.serve) on a free loopback
    port, announces its port under `name` and returns it."""
    server = await start(handler, LOOPBACK, 0, **options)
    announce(name, server.sockets[0].getsockname()[1])
    return server


async def serve(name, start, handler, **options):
    """Listens as `listen` does, then serves until SIGTERM or SIGINT stops the loop."""
    await listen(name, start, handler, **options)  # the loop keeps the server while it serves
    loop = asyncio.get_running_loop()
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)
    exit_when_orphaned()
    await asyncio.Event().wait()


def run(main):
    """Runs the coroutine function `main` of an asyncio peer until the loop is stopped."""
    try:
        asyncio.run(main())
    except RuntimeError:
        pass  # the loop stopped on SIGTERM


def serve_threads(name, server):
    """Announces the port of a listening socketserver (http.server) under `name` and serves
    until SIGTERM ends the process."""
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    exit_when_orphaned()
    announce(name, server.server_address[1])
    server.serve_forever()


async def copy(reader, send):
    """Hands every chunk read from the stream `reader` to the coroutine function `send`, until
    the end of the stream."""
    while True:
        data = await reader.read(CHUNK)
        if not data:
            return
        await send(data)


async def copy_late(reader, send, delay):
    """copy, each chunk handed to `send` `delay` seconds after it was read, in order; reading
    never waits for `send`, so it adds delay and no queue of its own. What was read before the
    end or a broken connection is still sent."""
    due = asyncio.Queue()

    async def read_all():
        try:
            await copy(reader, lambda data: due.put((time.monotonic() + delay, data)))
        except (ConnectionError, ssl.SSLError):
            pass
        await due.put((time.monotonic() + delay, None))

    reading = asyncio.ensure_future(read_all())
    try:
        while (item := await due.get())[1] is not None:
            await asyncio.sleep(max(0, item[0] - time.monotonic()))
            await send(item[1])
    finally:
        reading.cancel()


async def pipe(reader, writer, delay=0):
    """Copies the stream `reader` into `writer` until its end or a broken connection, then
    closes `writer`; with a `delay` (seconds), as copy_late: a link's one-way delay."""
    async def send(data):
        writer.write(data)
        await writer.drain()

    try:
        await (copy_late(reader, send, delay) if delay else copy(reader, send))
    except (ConnectionError, ssl.SSLError, asyncio.CancelledError):
        pass
    finally:
        try:
            writer.close()
        except Exception:
            pass


async def relay(a, b, delay=0):
    """Copies bytes both ways between the connections `a` and `b` ((reader, writer) pairs) until
    both directions have ended, each way `delay` seconds late (see pipe)."""
    (a_reader, a_writer), (b_reader, b_writer) = a, b
    await asyncio.gather(pipe(a_reader, b_writer, delay), pipe(b_reader, a_writer, delay))


def is_loopback(host):
    import ipaddress
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def log(*args):
    print(*args, file=sys.stderr, flush=True)
