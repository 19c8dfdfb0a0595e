#!/usr/bin/python3
"""The test relay of session streams, on one TLS 1.3 loopback port of its own.

The agent's end is /agent/v1/sessions/<id>/stream, the viewer's /viewer/v1/sessions/<id>/stream.
The relay checks the agent's first message byte for byte against the stream token that
--tokens gives for the session, then forwards every message between the agent and the viewer
of that session (messages for a viewer not yet there are kept for it, in order).

Faults are scripted per session in the JSON file --script, read afresh at each connection:

    {"<session id>": {"refuse": 403,                 # answer the upgrade with this status
                      "subprotocol": "other" | "none",  # choose another one, or none
                      "after_auth": [                # done in order once the record is checked
                          {"text": "..."}, {"binary": "<hex>"},
                          {"oversize": 200000},      # one binary message of that many bytes
                          {"junk": true},            # texts and binaries that mean nothing
                          {"close": 1000}, {"drop": true},
                          {"wait_messages": 3}],     # until the agent sent that many more
                      "quiet": true}}                # take the agent's messages and drop them

Every event goes to the JSON-lines journal --journal: "upgrade" (path, subprotocols offered),
"auth" (session, ok, problems), "agent" (session, binary, size, text of text messages), "viewer"
(session, what the viewer sent), "agent_closed" and "viewer_closed" (session, code).

Prints "RELAY <port>" once listening, after writing its authority's certificate to --ca-out;
with --viewer-listen, "VIEWER <port>" first: viewers may also join on that address.
"""

import argparse
import asyncio
import ipaddress
import json
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.dirname(HERE))  # tests/peers: pki.py, peerlib.py

import websockets  # noqa: E402
import websockets.server  # noqa: E402

import peerlib  # noqa: E402
import pki  # noqa: E402

SUBPROTOCOL = "vls.session.v1"
AGENT_PREFIX = "/agent/v1/sessions/"
VIEWER_PREFIX = "/viewer/v1/sessions/"
SUFFIX = "/stream"
JUNK = ["pas du json", '{"t":"inconnu"}', '{"t":"pm","x":-1}', b"\x02court", b"\x09\x00"]


class Journal:
    def __init__(self, path):
        self.path = path

    def add(self, event, **fields):
        with open(self.path, "a") as f:
            f.write(json.dumps({"event": event, **fields}, ensure_ascii=False) + "\n")


def session_of(path, prefix):
    if not path.startswith(prefix) or not path.endswith(SUFFIX):
        return None
    sid = path[len(prefix):-len(SUFFIX)]
    return sid if sid and "/" not in sid else None


class Relay:
    def __init__(self, args):
        self.args = args
        self.journal = Journal(args.journal)
        self.sessions = {}  # id -> {"agent": ws, "viewer": ws, "to_viewer": queue}

    def script(self, sid):
        try:
            with open(self.args.script) as f:
                return json.load(f).get(sid, {})
        except (OSError, ValueError):
            return {}

    def token(self, sid):
        with open(self.args.tokens) as f:
            return json.load(f).get(sid)

    def session(self, sid):
        return self.sessions.setdefault(sid, {"agent": None, "viewer": None,
                                              "to_viewer": asyncio.Queue(),
                                              "sent": asyncio.Condition(), "count": 0})

    def protocol(self, viewers_only=False):
        """The server protocol class: per-session refusals and sub-protocol choices; with
        `viewers_only`, the agents' paths are unknown."""
        relay = self

        class Protocol(websockets.server.WebSocketServerProtocol):
            async def process_request(self, path, headers):
                offered = headers.get_all("Sec-WebSocket-Protocol")
                relay.journal.add("upgrade", path=path, subprotocols=offered)
                sid = session_of(path, VIEWER_PREFIX)
                if not viewers_only:
                    sid = sid or session_of(path, AGENT_PREFIX)
                if sid is None:
                    return 404, [], b"inconnu\n"
                refuse = relay.script(sid).get("refuse") if path.startswith(AGENT_PREFIX) else None
                if refuse:
                    return refuse, [], "refusé\n".encode()
                return None

            def select_subprotocol(self, client_subprotocols, server_subprotocols):
                sid = session_of(self.path, AGENT_PREFIX)
                choice = relay.script(sid).get("subprotocol") if sid else None
                if choice == "none":
                    return None
                if choice:
                    return choice
                return SUBPROTOCOL if SUBPROTOCOL in client_subprotocols else None

        return Protocol

    async def handle(self, ws):
        path = ws.path
        sid = session_of(path, AGENT_PREFIX)
        if sid is not None:
            return await self.agent(ws, sid)
        return await self.viewer(ws, session_of(path, VIEWER_PREFIX))

    async def agent(self, ws, sid):
        s = self.session(sid)
        s["agent"] = ws
        try:
            first = await ws.recv()
            expected = json.dumps({"type": "auth", "token": self.token(sid)},
                                  separators=(",", ":"))
            problems = []
            if isinstance(first, bytes):
                problems.append("binary record")
            elif first != expected:
                problems.append("record differs")
            self.journal.add("auth", session=sid, ok=not problems, problems=problems)
            if problems:
                await ws.close(1008, "auth")
                return
            steps = list(self.script(sid).get("after_auth", []))
            reader = asyncio.ensure_future(self.read_agent(ws, sid, s))
            for step in steps:
                if await self.step(ws, s, step):
                    break
            await reader
        except websockets.ConnectionClosed:
            pass
        finally:
            self.journal.add("agent_closed", session=sid, code=ws.close_code)
            await s["to_viewer"].put(None)

    async def step(self, ws, s, step):
        """Does one scripted step; true when the connection is gone after it."""
        if "text" in step:
            await ws.send(step["text"])
        elif "binary" in step:
            await ws.send(bytes.fromhex(step["binary"]))
        elif "oversize" in step:
            await ws.send(b"\x02" + b"o" * (step["oversize"] - 1))
        elif "junk" in step:
            for message in JUNK:
                await ws.send(message)
        elif "wait_messages" in step:
            async with s["sent"]:
                target = s["count"] + step["wait_messages"]
                await s["sent"].wait_for(lambda: s["count"] >= target)
        elif "close" in step:
            await ws.close(step["close"], "relais")
            return True
        elif "drop" in step:
            ws.transport.abort()
            return True
        return False

    async def read_agent(self, ws, sid, s):
        if self.script(sid).get("quiet"):
            try:
                async for _ in ws:
                    pass
            except websockets.ConnectionClosed:
                pass
            return
        try:
            async for message in ws:
                binary = isinstance(message, bytes)
                fields = {"session": sid, "binary": binary, "size": len(message)}
                if not binary:
                    fields["text"] = message
                else:
                    fields["kind"] = message[0] if message else None
                self.journal.add("agent", **fields)
                await s["to_viewer"].put(message)
                async with s["sent"]:
                    s["count"] += 1
                    s["sent"].notify_all()
        except websockets.ConnectionClosed:
            pass

    async def viewer(self, ws, sid):
        s = self.session(sid)
        s["viewer"] = ws

        async def down():
            while True:
                message = await s["to_viewer"].get()
                if message is None:
                    await ws.close(1000, "fin")
                    return
                await ws.send(message)

        forward = asyncio.ensure_future(down())
        try:
            async for message in ws:
                self.journal.add("viewer", session=sid,
                                 text=message if isinstance(message, str) else None)
                if s["agent"] is not None:
                    try:
                        await s["agent"].send(message)
                    except websockets.ConnectionClosed:
                        pass
        except websockets.ConnectionClosed:
            pass
        finally:
            forward.cancel()
            self.journal.add("viewer_closed", session=sid, code=ws.close_code)
            # The viewer left: the relay closes the agent's stream.
            if s["agent"] is not None:
                await s["agent"].close(1001, "viewer gone")


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--ca-out", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--tokens", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--name", default="relay.test")
    parser.add_argument("--viewer-listen", default="",
                        help="a private address (the test's veth inside a network namespace of "
                        "its own) where viewers alone may also join")
    args = parser.parse_args()
    if args.viewer_listen and not ipaddress.ip_address(args.viewer_listen).is_private:
        parser.error("--viewer-listen takes a private address")

    context = pki.server_context(args.ca_out, "vls test relay CA", [args.name], "vls-relay-",
                                 tls13_only=True)
    relay = Relay(args)
    options = dict(ssl=context, subprotocols=[SUBPROTOCOL], max_size=None, ping_interval=None,
                   compression=None)
    if args.viewer_listen:
        server = await websockets.server.serve(relay.handle, args.viewer_listen, 0,
                                               create_protocol=relay.protocol(True), **options)
        peerlib.announce("VIEWER", server.sockets[0].getsockname()[1])
    await peerlib.serve("RELAY", websockets.server.serve, relay.handle,
                        create_protocol=relay.protocol(), **options)


if __name__ == "__main__":
    peerlib.run(main)
