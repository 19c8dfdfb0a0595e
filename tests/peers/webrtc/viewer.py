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
import socket
import struct
import sys
import zlib

from aiortc import RTCIceCandidate, RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp


def out(obj):
    sys.stdout.write(json.dumps(obj) + "\n")
    sys.stdout.flush()


class StunResponder(asyncio.DatagramProtocol):
    """Answers binding requests with a fixed mapped address (RFC 5389, no authentication)."""

    def __init__(self, mapped):
        self.mapped = mapped

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if len(data) < 20 or data[0:2] != b"\x00\x01":
            return
        # The request's cookie and transaction id, echoed whole (an RFC 3489 client has no cookie
        # but a 16-byte id); the address both plain and XOR-ed.
        cookie_and_id = data[4:20]
        plain_ip = socket.inet_aton(self.mapped)
        ip = struct.unpack("!I", plain_ip)[0] ^ 0x2112A442
        attrs = struct.pack("!HHBBH", 0x0001, 8, 0, 1, addr[1]) + plain_ip
        attrs += struct.pack("!HHBBHI", 0x0020, 8, 0, 1, addr[1] ^ 0x2112, ip)
        # FINGERPRINT last: the CRC-32 of the message up to it, its length already counted.
        header = struct.pack("!HH", 0x0101, len(attrs) + 8) + cookie_and_id
        crc = zlib.crc32(header + attrs) ^ 0x5354554E
        fingerprint = struct.pack("!HHI", 0x8028, 4, crc)
        self.transport.sendto(header + attrs + fingerprint, addr)
        out({"stun": [addr[0], addr[1]]})


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--label", action="append", default=[])
    parser.add_argument("--setup-active", action="store_true")
    parser.add_argument("--stun-port", type=int, default=0)
    parser.add_argument("--stun-mapped", default="")
    args = parser.parse_args()

    loop = asyncio.get_running_loop()
    if args.stun_port:
        await loop.create_datagram_endpoint(
            lambda: StunResponder(args.stun_mapped), local_addr=("0.0.0.0", args.stun_port))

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
