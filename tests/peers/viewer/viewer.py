#!/usr/bin/python3
"""The test viewer: the technician's end of a session stream, joined through the test relay.

It rebuilds the screen from the frames it receives (tile frames: JPEG tiles pasted at their
place; video frames: the H.264 units after the 12-byte header, each behind its little-endian
4-byte length, decoded with PyAV), acknowledges every frame mark with an "ack" input, sends the
input texts of --inputs (a JSON list) once the first frame is there and those of --more-inputs
once that file appears, leaves on demand
(--leave-after frames, or when the file --leave-when appears) and saves the picture as a PNG
(--png) when it leaves or the stream ends, at the size of the screen that the agent announced
("screens"), as a viewer shows frames sent at a lower level.

Events go to the JSON-lines journal --journal: "frame" (kind, width, height, tiles or key),
"mark" (the text), "text" (other texts), "sent" (each input), "picture" (size and the mean colour of each
cell of a 4 x 4 grid, rows top down), "left", "closed" (code).
"""

import argparse
import asyncio
import io
import json
import os
import ssl
import struct
import sys

import av
import websockets
from PIL import Image

TILE_FRAME = 1
VIDEO_FRAME = 3


class Screen:
    def __init__(self):
        self.picture = None
        self.size = None  # the screen's size as the agent announced it ("screens")
        self.codec = av.CodecContext.create("h264", "r")

    def _canvas(self, width, height):
        if self.picture is None or self.picture.size != (width, height):
            self.picture = Image.new("RGB", (width, height))

    def announced(self, message):
        """Notes the current screen's size from a "screens" message."""
        screens = message.get("list") or []
        current = [s for s in screens if s.get("i") == message.get("cur")]
        if current:
            self.size = (current[0]["w"], current[0]["h"])

    def shown(self):
        """The picture at the screen's size: frames sent at a lower level are smaller."""
        if self.size and self.picture.size != self.size:
            return self.picture.resize(self.size, Image.BILINEAR)
        return self.picture

    def cells(self):
        """The mean colour of each cell of a 4 x 4 grid over the picture, rows top down."""
        small = self.shown().resize((4, 4), Image.BOX)
        return [list(small.getpixel((x, y))) for y in range(4) for x in range(4)]

    def tiles(self, data):
        width, height, count = struct.unpack_from("<HHH", data, 1)
        self._canvas(width, height)
        at = 7
        for _ in range(count):
            x, y, w, h, length = struct.unpack_from("<HHHHI", data, at)
            at += 12
            tile = Image.open(io.BytesIO(data[at:at + length])).convert("RGB")
            at += length
            if tile.size != (w, h):
                tile = tile.resize((w, h))
            self.picture.paste(tile, (x, y))
        return {"kind": TILE_FRAME, "width": width, "height": height, "tiles": count}

    def video(self, data):
        width, height, flags, seq, part, parts = struct.unpack_from("<HHBIBB", data, 1)
        self._canvas(width, height)
        stream = bytearray()
        at = 12
        while at + 4 <= len(data):
            (length,) = struct.unpack_from("<I", data, at)
            at += 4
            stream += b"\x00\x00\x00\x01" + data[at:at + length]
            at += length
        decoded = 0
        if stream:
            for packet in self.codec.parse(bytes(stream)) or [av.Packet(bytes(stream))]:
                for picture in self.codec.decode(packet):
                    image = picture.to_image().convert("RGB")
                    # A picture encoded smaller than the screen is shown at the screen's size.
                    if image.size != (width, height):
                        image = image.resize((width, height), Image.BILINEAR)
                    self.picture = image
                    decoded += 1
        return {"kind": VIDEO_FRAME, "width": width, "height": height, "key": bool(flags & 1),
                "seq": seq, "decoded": decoded}


class Journal:
    def __init__(self, path):
        self.path = path

    def add(self, event, **fields):
        with open(self.path, "a") as f:
            f.write(json.dumps({"event": event, **fields}, ensure_ascii=False) + "\n")


async def view(args):
    journal = Journal(args.journal)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(args.ca)
    context.check_hostname = False
    inputs = json.load(open(args.inputs)) if args.inputs else []
    screen = Screen()
    frames = 0
    more_sent = False
    async with websockets.connect(args.url, ssl=context, max_size=None, compression=None,
                                  ping_interval=None) as ws:
        try:
            async for message in ws:
                if isinstance(message, bytes):
                    kind = message[0] if message else 0
                    if kind == TILE_FRAME:
                        journal.add("frame", **screen.tiles(message))
                    elif kind == VIDEO_FRAME:
                        journal.add("frame", **screen.video(message))
                    else:
                        journal.add("binary", kind=kind, size=len(message))
                        continue
                    frames += 1
                    if frames == 1:
                        for text in inputs:
                            await ws.send(text)
                            journal.add("sent", text=text)
                    if args.leave_after and frames >= args.leave_after:
                        break
                else:
                    parsed = json.loads(message) if message.startswith("{") else {}
                    if parsed.get("t") == "mark":
                        journal.add("mark", text=message)
                        await ws.send(json.dumps({"t": "ack", "n": parsed["n"]},
                                                 separators=(",", ":")))
                    else:
                        if parsed.get("t") == "screens":
                            screen.announced(parsed)
                        journal.add("text", text=message)
                if args.more_inputs and not more_sent and os.path.exists(args.more_inputs):
                    more_sent = True
                    for text in json.load(open(args.more_inputs)):
                        await ws.send(text)
                        journal.add("sent", text=text)
                if args.leave_when and os.path.exists(args.leave_when):
                    break
            else:
                journal.add("closed", code=ws.close_code)
                return
        except websockets.ConnectionClosed:
            # Closed while an input or an acknowledgement was going out: the stream ended all
            # the same.
            journal.add("closed", code=ws.close_code)
            return
        finally:
            if screen.picture is not None:
                shown = screen.shown()
                if args.png:
                    shown.save(args.png)
                journal.add("picture", width=shown.size[0], height=shown.size[1],
                            cells=screen.cells())
        journal.add("left")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--url", required=True)
    parser.add_argument("--ca", required=True)
    parser.add_argument("--journal", required=True)
    parser.add_argument("--png")
    parser.add_argument("--inputs")
    parser.add_argument("--leave-after", type=int, default=0)
    parser.add_argument("--leave-when")
    # A JSON list of further inputs, sent once at the first message after the file appears.
    parser.add_argument("--more-inputs")
    args = parser.parse_args()
    asyncio.run(view(args))
    print("VIEWER done", flush=True)


if __name__ == "__main__":
    sys.exit(main())
