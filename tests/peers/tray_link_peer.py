#!/usr/bin/python3
"""The service's end of one tray link, for the end-to-end tests of the tray program.

    tray_link_peer.py --root PLATFORM_ROOT --pipe NAME LOG

NAME is the Windows name of the tray's pipe (\\\\.\\pipe\\VelistoSession-<32 hex digits>); the
peer serves it as the Linux platform does: a Unix socket PLATFORM_ROOT/pipes/<the part after
the prefix, in lower case>. The tray is started with this peer's process id as --parent. The
peer accepts one connection and writes as JSON lines to LOG:
  {"ev": "ready", "pid": <pid>}                    listening
  {"ev": "connected", "client_pid": N, "client_uid": N}   from SO_PEERCRED
  {"ev": "frame", "frame": {...}, "raw": "<body>", "length": N}
                                                   a frame read from the tray, and its text
  {"ev": "bad_frame", "length": N}                 a length of 0 or over 2 MiB
  {"ev": "link_ended"}                             the tray closed its end
It follows commands read from its standard input, one JSON object a line:
  {"do": "send", "frame": {...}}          a frame (4-byte big-endian length, compact JSON)
  {"do": "send_file", "path": "..."}      the file's bytes as one frame's body
  {"do": "bad_length", "length": N}       a header of length N and nothing more
  {"do": "close"}                         closes the link
  {"do": "quit"}                          ends
Independent of the agent's code: the standard library only.
"""

import argparse
import json
import os
import socket
import struct
import sys
import threading

MAX_FRAME = 2 * 1024 * 1024
PREFIX = "\\\\.\\pipe\\"


class Peer:
    def __init__(self, args):
        self.log = open(args.log, "a", encoding="utf-8")
        self.log_lock = threading.Lock()
        if not args.pipe.lower().startswith(PREFIX.lower()):
            raise SystemExit("not a pipe name: " + args.pipe)
        folder = os.path.join(args.root, "pipes")
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, args.pipe[len(PREFIX):].lower())
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(path)
        self.listener.listen(1)
        self.conn = None
        self.connected = threading.Event()

    def write(self, record):
        line = json.dumps(record, ensure_ascii=False) + "\n"
        with self.log_lock:
            self.log.write(line)
            self.log.flush()

    def accept(self):
        conn, _ = self.listener.accept()
        creds = conn.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        pid, uid, _ = struct.unpack("3i", creds)
        self.conn = conn
        self.connected.set()
        self.write({"ev": "connected", "client_pid": pid, "client_uid": uid})
        self.read()

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def read(self):
        try:
            while True:
                header = self.read_exact(4)
                if header is None:
                    break
                (n,) = struct.unpack(">I", header)
                if n == 0 or n > MAX_FRAME:
                    self.write({"ev": "bad_frame", "length": n})
                    break
                body = self.read_exact(n)
                if body is None:
                    break
                text = body.decode("utf-8")
                self.write({"ev": "frame", "frame": json.loads(text), "raw": text, "length": n})
        except OSError:
            pass
        self.write({"ev": "link_ended"})

    def send_body(self, body):
        self.conn.sendall(struct.pack(">I", len(body)) + body)

    def command(self, cmd):
        what = cmd.get("do")
        if what == "quit":
            return False
        # Commands wait for the tray's connection: the test may send them at once.
        self.connected.wait()
        try:
            if what == "send":
                body = json.dumps(cmd["frame"], ensure_ascii=False, separators=(",", ":"))
                self.send_body(body.encode("utf-8"))
            elif what == "send_file":
                with open(cmd["path"], "rb") as f:
                    self.send_body(f.read().strip())
            elif what == "bad_length":
                self.conn.sendall(struct.pack(">I", cmd["length"]))
            elif what == "close":
                self.conn.shutdown(socket.SHUT_RDWR)
                self.conn.close()
            self.write({"ev": "done", "do": what})
        except OSError as e:
            self.write({"ev": "failed", "do": what, "error": str(e)})
        return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--pipe", required=True)
    parser.add_argument("log")
    args = parser.parse_args()
    peer = Peer(args)
    threading.Thread(target=peer.accept, daemon=True).start()
    peer.write({"ev": "ready", "pid": os.getpid()})
    for line in sys.stdin:
        if line.strip() and not peer.command(json.loads(line)):
            break


if __name__ == "__main__":
    main()
