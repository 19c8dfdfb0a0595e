#!/usr/bin/python3
"""A stand-in for the tray program, started by the service's tray manager.

    tray_peer.py --dir DIR --root PLATFORM_ROOT [--stop-reading] [--ignore-close] [--exit-at-once]
                 [--connect-from-child] tray --pipe NAME --parent PID

The first options come from a wrapper script that the test points the manager at; the last
five are the tray's own command line. The peer opens the pipe (the Linux platform's form of a
Windows pipe: the Unix socket PLATFORM_ROOT/pipes/<name in lower case>), checks that the
process serving it is PID, and logs as JSON lines, in DIR/tray-<own pid>.jsonl, its start
(uid, session display, user), every frame it reads and every step it takes.

It then follows the commands a test appends to DIR/cmd-<own pid>.jsonl, one JSON object a line:
  {"do": "submit", "submit": {...}}           a "submit" frame
  {"do": "reply", "reply": {...}}             a "reply" frame
  {"do": "read", "read": "<request id>"}      a "read" frame
  {"do": "reboot_choice", "id": "...", "later": 15}
  {"do": "frame", "frame": {...}}             any frame as given ("hello", unknown types...)
  {"do": "bad_length", "length": N}           a frame header of length N and nothing more
  {"do": "bad_json"}                          a frame whose body is not JSON
  {"do": "stop_reading"} / {"do": "read_again"}
  {"do": "close"}                             closes its end of the pipe
  {"do": "ignore_close"}                      stays alive after the link ends (until killed)
  {"do": "exit", "code": N}                   exits at once with code N
When the link ends the peer logs "link_ended" and exits 0, unless told to ignore the close.

With --connect-from-child a child process of the peer opens the pipe instead (a client whose
process id is not the one the service started): the peer logs "child_link" with the number of
bytes the child read before its link ended (or "child_refused" when it could not connect), then
waits to be ended.
"""
import argparse
import json
import os
import socket
import struct
import sys
import threading
import time

MAX_FRAME = 2 * 1024 * 1024


class Peer:
    def __init__(self, args):
        self.dir = args.dir
        self.pid = os.getpid()
        self.log_path = os.path.join(self.dir, "tray-%d.jsonl" % self.pid)
        self.cmd_path = os.path.join(self.dir, "cmd-%d.jsonl" % self.pid)
        self.log_lock = threading.Lock()
        self.write_lock = threading.Lock()
        self.reading = threading.Event()
        self.reading.set()
        if args.stop_reading:
            self.reading.clear()
        self.ignore_close = args.ignore_close
        self.sock = None
        self.args = args

    def log(self, event, **fields):
        fields["event"] = event
        fields["t"] = time.time()
        line = json.dumps(fields, ensure_ascii=False) + "\n"
        with self.log_lock:
            with open(self.log_path, "a", encoding="utf-8") as f:
                f.write(line)

    def connect(self):
        name = self.args.pipe
        prefix = "\\\\.\\pipe\\"
        if not name.startswith(prefix):
            self.log("bad_pipe_name", name=name)
            sys.exit(2)
        path = os.path.join(self.args.root, "pipes", name[len(prefix):].lower())
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        sock.connect(path)
        creds = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
        server_pid, _, _ = struct.unpack("3i", creds)
        if server_pid != self.args.parent:
            self.log("unexpected_server", server_pid=server_pid, parent=self.args.parent)
            sock.close()
            sys.exit(3)
        self.log("connected", server_pid=server_pid)
        self.sock = sock

    def send_bytes(self, data):
        with self.write_lock:
            self.sock.sendall(data)

    def send_frame(self, frame):
        body = json.dumps(frame, ensure_ascii=False, separators=(",", ":")).encode("utf-8")
        self.send_bytes(struct.pack(">I", len(body)) + body)
        self.log("sent", frame=frame)

    def read_exact(self, n):
        data = b""
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data

    def reader(self):
        try:
            while True:
                self.reading.wait()
                header = self.read_exact(4)
                if header is None:
                    break
                (n,) = struct.unpack(">I", header)
                if n == 0 or n > MAX_FRAME:
                    self.log("bad_frame_length", length=n)
                    break
                body = self.read_exact(n)
                if body is None:
                    self.log("frame_cut", length=n)
                    break
                self.log("frame", frame=json.loads(body.decode("utf-8")), length=n)
        except OSError as e:
            self.log("read_error", error=str(e))
        self.log("link_ended")
        if self.ignore_close:
            self.log("outliving_the_close")
            while True:
                time.sleep(3600)
        self.log("exiting", code=0)
        os._exit(0)

    def commands(self):
        done = 0
        while True:
            try:
                with open(self.cmd_path, encoding="utf-8") as f:
                    lines = f.read().splitlines()
            except FileNotFoundError:
                lines = []
            for line in lines[done:]:
                done += 1
                if line.strip():
                    self.command(json.loads(line))
            time.sleep(0.05)

    def command(self, cmd):
        what = cmd["do"]
        self.log("command", command=cmd)
        try:
            if what in ("submit", "reply"):
                self.send_frame({"type": what, what: cmd[what]})
            elif what == "read":
                self.send_frame({"type": "read", "read": cmd["read"]})
            elif what == "reboot_choice":
                choice = {"id": cmd["id"]}
                if cmd.get("later"):
                    choice["later"] = cmd["later"]
                self.send_frame({"type": "reboot_choice", "choice": choice})
            elif what == "frame":
                self.send_frame(cmd["frame"])
            elif what == "bad_length":
                self.send_bytes(struct.pack(">I", cmd["length"]))
            elif what == "bad_json":
                body = b"{not json"
                self.send_bytes(struct.pack(">I", len(body)) + body)
            elif what == "stop_reading":
                self.reading.clear()
            elif what == "read_again":
                self.reading.set()
            elif what == "close":
                self.sock.shutdown(socket.SHUT_RDWR)
                self.sock.close()
            elif what == "ignore_close":
                self.ignore_close = True
            elif what == "exit":
                self.log("exiting", code=cmd.get("code", 0))
                os._exit(cmd.get("code", 0))
        except OSError as e:
            self.log("command_failed", command=cmd, error=str(e))


def connect_from_child(peer):
    child = os.fork()
    if child == 0:
        try:
            peer.connect()
            # A served tray would read a frame's header first; a refused one reads the end.
            data = peer.sock.recv(4)
            peer.log("child_link", child=os.getpid(), read=len(data))
        except (OSError, SystemExit) as e:
            peer.log("child_refused", child=os.getpid(), error=str(e))
        os._exit(0)
    os.waitpid(child, 0)
    while True:
        time.sleep(3600)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--dir", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--stop-reading", action="store_true")
    parser.add_argument("--ignore-close", action="store_true")
    parser.add_argument("--exit-at-once", action="store_true")
    parser.add_argument("--connect-from-child", action="store_true")
    parser.add_argument("role")
    parser.add_argument("--pipe", required=True)
    parser.add_argument("--parent", type=int, required=True)
    args = parser.parse_args()
    peer = Peer(args)
    peer.log("start", uid=os.getuid(), argv=sys.argv[1:], role=args.role,
             display=os.environ.get("DISPLAY", ""), username=os.environ.get("USERNAME", ""),
             environ=sorted(os.environ.keys()))
    if args.role != "tray":
        peer.log("bad_role", role=args.role)
        sys.exit(2)
    if args.connect_from_child:
        connect_from_child(peer)
    peer.connect()
    if args.exit_at_once:
        peer.log("exiting", code=0)
        os._exit(0)
    threading.Thread(target=peer.reader, daemon=True).start()
    peer.commands()


if __name__ == "__main__":
    main()
