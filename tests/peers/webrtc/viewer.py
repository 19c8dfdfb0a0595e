#!/usr/bin/python3
"""A technician's viewer for the device's WebRTC stack, on aiortc: it makes the offer, opens
the "input" and "frames" data channels (and any other label asked for), and reports on stdout,
one JSON object a line, what it sees; it takes commands on stdin the same way.

Out: {"offer": sdp}, {"state": s}, {"open": label}, {"closed": label},
     {"frame": n, "size": bytes, "sha256": hex, "mark": text} (pieces before a text mark on
     "frames" form one frame), {"stun": [host, port]} for each binding request the STUN
     responder answered.
In:  {"answer": sdp}, {"candidate": text, "mid": m, "mline": i} (empty text: end),
     {"send": label, "texts": [...]} , {"close": label}, {"quit": true}.

Options: --label L (more channels), --setup-active (the offer says "a=setup:active", so the
device is the DTLS server), --stun-port P with --stun-mapped A (a STUN responder on P that
maps every client to address A, so the device learns a server-reflexive candidate).
"""
import argparse
import asyncio
import hashlib
import json
import sys

from aiortc import RTCIceCandidate, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

import stun


def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--label", action="append", default=[])
    parser.add_argument("--setup-active", action="store_true")
    parser.add_argument("--stun-port", type=int, default=0)
    parser.add_argument("--stun-mapped", default="")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    if args.stun_port:
        await stun.start(args.stun_port, args.stun_mapped,
                         lambda addr: out({"stun": [addr[0], addr[1]]}))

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

    reader = asyncio.StreamReader()
    await loop.connect_read_pipe(lambda: asyncio.StreamReaderProtocol(reader), sys.stdin)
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
        elif "quit" in msg:
            break
    await pc.close()


if __name__ == "__main__":
    asyncio.run(main())
