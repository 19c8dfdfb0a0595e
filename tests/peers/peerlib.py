"""Small helpers shared by the test peers: announce the port, stop on SIGTERM."""

import signal
import sys


def announce(name, port):
    """Tells the test which loopback port a listener took: one "NAME PORT" line on stdout."""
    print(f"{name} {port}", flush=True)


def stop_on_term(loop):
    loop.add_signal_handler(signal.SIGTERM, loop.stop)
    loop.add_signal_handler(signal.SIGINT, loop.stop)


def is_loopback(host):
    import ipaddress
    try:
        return ipaddress.ip_address(host).is_loopback
    except ValueError:
        return host == "localhost"


def log(*args):
    print(*args, file=sys.stderr, flush=True)
