"""Starts a program of this machine for a Windows test that runs under wine, and stops it when
the test is done.

Wine starts a Linux program for a Windows process but hands it none of the process's standard
handles and no way to stop it. The test therefore listens on a loopback port and starts this
relay, which connects back to it, starts the program with its standard input from /dev/null and
its output and errors in two files, and then:
- tells the test "started PID", and "exited CODE" if the program ends on its own;
- when the test closes its side (or dies), stops the program (SIGTERM, then SIGKILL after 5 s),
  tells the test "stopped CODE" if it is still listening, and ends.

usage: host_relay.py PORT OUT ERR [NAME=VALUE ...] -- PROGRAM [ARG ...]
"""

import os
import socket
import subprocess
import sys
import threading

LOOPBACK = "127.0.0.1"


def parse(args):
    port, out, err = int(args[0]), args[1], args[2]
    rest = args[3:]
    split = rest.index("--")
    env = dict(os.environ)
    for assignment in rest[:split]:
        name, _, value = assignment.partition("=")
        env[name] = value
    return port, out, err, env, rest[split + 1:]


def send(conn, lock, line):
    with lock:
        try:
            conn.sendall(line.encode() + b"\n")
        except OSError:
            pass  # the test is gone: nobody to tell


def detach_from_inherited_output():
    """Lets go of the standard handles wine gave us (the test runner's own pipes, which it
    watches until every holder has closed them): nothing of ours may keep the runner waiting."""
    null = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(null, fd)
    os.close(null)


def main():
    detach_from_inherited_output()
    port, out, err, env, argv = parse(sys.argv[1:])
    conn = socket.create_connection((LOOPBACK, port))
    lock = threading.Lock()
    try:
        with open(os.devnull, "rb") as null, open(out, "wb") as o, open(err, "wb") as e:
            child = subprocess.Popen(argv, stdin=null, stdout=o, stderr=e, env=env)
    except OSError as error:
        send(conn, lock, f"failed {error}")
        conn.close()
        return 1
    send(conn, lock, f"started {child.pid}")
    stopping = threading.Event()

    def watch():
        code = child.wait()
        if not stopping.is_set():
            send(conn, lock, f"exited {code}")

    threading.Thread(target=watch, daemon=True).start()
    try:
        while conn.recv(4096):
            pass
    except OSError:
        pass
    stopping.set()
    if child.poll() is None:
        child.terminate()
        try:
            child.wait(5)
        except subprocess.TimeoutExpired:
            child.kill()
    send(conn, lock, f"stopped {child.wait()}")
    conn.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
