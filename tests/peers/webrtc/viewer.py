#!/usr/bin/python3
"""A technician's viewer for the device's WebRTC stack, on aiortc: it makes the offer, opens
the "input" and "frames" data channels (and any other label asked for), and reports what it sees,
one JSON object a line, on a TCP connection it offers; it takes commands on it the same way.

It listens on --control ADDRESS (a free port), announces "CONTROL <port>" on its standard output
and waits for the test to connect before it makes its offer. A test under wine reaches it that
way, as wine hands a program of this machine no standard handles of the Windows test.

Out: {"stun_port": p} (first, with --stun-port), {"offer": sdp}, {"state": s}, {"open": label}, {"closed": label},
     {"frame": n, "size": bytes, "sha256": hex, "mark": text} (pieces before a text mark on
     "frames" form one frame), {"stun": [host, port]} for each binding request the STUN
     responder answered.
In:  {"answer": sdp}, {"candidate": text, "mid": m, "mline": i} (empty text: end),
     {"send": label, "texts": [...]} , {"close": label}, {"quiet": true or false},
     {"quit": true}.

"quiet" true makes the viewer's end of the path silent: every datagram of its ICE transport is
dropped, sent or received, as if the network between the two had been cut; false lets them
through again.

Options: --label L (more channels), --setup-active (the offer says "a=setup:active", so the
device is the DTLS server), --stun-port P with --stun-mapped A (a STUN responder on port P of the
control address, 0 for a free one, that maps every client to address A, so the device learns a
server-reflexive candidate), --loopback (its only host
candidate is 127.0.0.1, so that a test on loopback sends nothing to any other address).
"""
import argparse
import asyncio
import hashlib
import json
import sys

import aioice.ice
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

import stun

QUIET = [False]


def hush_ice_transport():
    """Every datagram of aioice's transports goes through these three methods of its protocol:
    while QUIET they drop it."""
    protocol = aioice.ice.StunProtocol
    receive, send_data, send_stun = (protocol.datagram_received, protocol.send_data,
                                     protocol.send_stun)

    def datagram_received(self, data, addr):
        if not QUIET[0]:
            receive(self, data, addr)

    async def send_data_unless_quiet(self, data, addr):
        if not QUIET[0]:
            await send_data(self, data, addr)

    def send_stun_unless_quiet(self, message, addr):
        if not QUIET[0]:
            send_stun(self, message, addr)

    protocol.datagram_received = datagram_received
    protocol.send_data = send_data_unless_quiet
    protocol.send_stun = send_stun_unless_quiet


def announce(name, port):
    sys.stdout.write(f"{name} {port}\n")
    sys.stdout.flush()


async def accept_control(address):
    """The test's connection to the control port."""
    connected = asyncio.get_running_loop().create_future()

    def on_connection(reader, writer):
        if not connected.done():
            connected.set_result((reader, writer))
        else:
            writer.close()

    server = await asyncio.start_server(on_connection, address, 0)
    announce("CONTROL", server.sockets[0].getsockname()[1])
    reader, writer = await connected
    server.close()
    return reader, writer


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--control", required=True)
    parser.add_argument("--label", action="append", default=[])
    parser.add_argument("--setup-active", action="store_true")
    parser.add_argument("--stun-port", type=int)
    parser.add_argument("--stun-mapped", default="")
    parser.add_argument("--loopback", action="store_true")
    args = parser.parse_args()

    hush_ice_transport()
    if args.loopback:
        aioice.ice.get_host_addresses = lambda use_ipv4, use_ipv6: ["127.0.0.1"]

    reader, writer = await accept_control(args.control)

    def out(obj):
        writer.write((json.dumps(obj) + "\n").encode())

    if args.stun_port is not None:
        port = await stun.start(args.stun_port, args.stun_mapped,
                                lambda addr: out({"stun": [addr[0], addr[1]]}), args.control)
        out({"stun_port": port})

    pc = RTCPeerConnection()
    channels = {}
    pieces = []
    frames = [0]

    @pc.on("connectionstatechange")
    def on_state():
        out({"state": pc.connectionState})

    def watch(channel):
        channels[channel.label] = channel

        @channel.on("open")
        def on_open():
            out({"open": channel.label})

        @channel.on("close")
        def on_close():
            out({"closed": channel.label})

        @channel.on("message")
        def on_message(message):
            if channel.label != "frames":
                return
            if isinstance(message, bytes):
                pieces.append(message)
                return
            frame = b"".join(pieces)
            pieces.clear()
            out({"frame": frames[0], "size": len(frame),
                 "sha256": hashlib.sha256(frame).hexdigest(), "mark": message})
            frames[0] += 1

    for label in ["input", "frames"] + args.label:
        watch(pc.createDataChannel(label))

    await pc.setLocalDescription(await pc.createOffer())
    offer = pc.localDescription.sdp
    if args.setup_active:
        offer = offer.replace("a=setup:actpass", "a=setup:active")
    out({"offer": offer})

    while True:
        line = await reader.readline()
        if not line:
            break
        msg = json.loads(line)
        if "answer" in msg:
            await pc.setRemoteDescription(RTCSessionDescription(msg["answer"], "answer"))
        elif "candidate" in msg:
            text = msg["candidate"]
            if not text:
                continue
            c = candidate_from_sdp(text.split(":", 1)[1])
            c.sdpMid = msg["mid"]
            c.sdpMLineIndex = msg["mline"]
            await pc.addIceCandidate(c)
        elif "send" in msg:
            for text in msg["texts"]:
                channels[msg["send"]].send(text)
        elif "close" in msg:
            channels[msg["close"]].close()
        elif "quiet" in msg:
            QUIET[0] = bool(msg["quiet"])
        elif "quit" in msg:
            break
    await pc.close()
    writer.close()


if __name__ == "__main__":
    asyncio.run(main())
