#!/usr/bin/python3
"""The test viewer: the technician's end of a session stream, joined through the test relay.

It rebuilds the screen from the frames it receives (tile frames: JPEG tiles pasted at their
place; video frames: the H.264 units after the 12-byte header, each behind its little-endian
4-byte length, decoded with PyAV), acknowledges every frame mark with an "ack" input, sends the
input texts of --inputs (a JSON list) once the first frame is there, leaves on demand
(--leave-after frames, or when the file --leave-when appears) and saves the picture as a PNG
(--png) when it leaves or the stream ends, at the size of the screen that the agent announced
("screens"), as a viewer shows frames sent at a lower level.

What a technician feels is measured with --probe-every MS: from the first frame on, a pointer
move with a new probe number every MS milliseconds, the probe's latency taken from its sending
to the mark that carries it back (the picture that shows the move is then on the screen). With
--every-second it sums up each second in a "second" event and saves the picture to --png then.

With --rtc it also offers the direct path once the agent is on the stream (direct.py: aiortc,
or headless Chromium on a page of its own), its signals as "rtc" texts on the stream; frames and
marks then come by either path, and inputs go on the direct "input" channel while the agent
says frames go direct ("path" "DIRECT"), else on the stream. --stun-port answers STUN there.

Events go to the JSON-lines journal --journal: "frame" (via "relay" or "direct", kind, width,
height, tiles or key, seq, part, parts, and the picture's cells as in "picture"), "mark" (via,
the text; "stale": the number of pieces not shown of a direct frame older than the picture: a
direct frame is shown once its mark came, when it is newer than what is shown), "text" (other
texts), "sent" (each input, via), "path" (what the agent announced), "signal" (the agent's other
signals: kind, candidate), "rtc_error" (one the direct end refused), "rtc_state",
"channel_open" and "channel_closed" (aiortc's), "browser_started" and "browser" (the page's
reports: "open", "closed", "state", "frame" with n, size, kinds, parts and mark, "error"),
"picture" (size and the mean colour of each cell of a 4 x 4 grid, rows top down), "left",
"closed" (code); "probe" (n, at) for each probe sent and "probed" (n, ms, at) for each that came
back; "second" (frames a second, goodput_kbps: the frames' bytes, level and kbps: the newest
mark's "q" and "b", latency_ms: the median of the second's probes that came back, null for
none). A frame event carries its size in bytes and "at", the monotonic clock's seconds when it
came, as these do.
"""

import argparse
import asyncio
import io
import json
import os
import signal
import ssl
import statistics
import struct
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "webrtc"))  # tests/peers/webrtc: stun.py

import av  # noqa: E402
import websockets  # noqa: E402
from PIL import Image  # noqa: E402

import direct  # noqa: E402
import stun  # noqa: E402

TILE_FRAME = 1
VIDEO_FRAME = 3


class Screen:
    def __init__(self):
        self.picture = None
        self.size = None  # the screen's size as the agent announced it ("screens")
        self.codec = av.CodecContext.create("h264", "r")
        self.payload = bytearray()  # the video frame being put together from its parts

    def _canvas(self, width, height):
        if self.picture is None:
            self.picture = Image.new("RGB", (width, height))
        elif self.picture.size != (width, height):
            # Another level: what is shown stays, at the new size, under the new tiles.
            self.picture = self.picture.resize((width, height), Image.BILINEAR)

    def announced(self, message):
        """Notes the current screen's size from a "screens" message."""
        screens = message.get("list") or []
        current = [s for s in screens if s.get("i") == message.get("cur")]
        # A screen announced without its size (0 x 0) leaves the frames' own size.
        if current and current[0]["w"] > 0 and current[0]["h"] > 0:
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
        # The direct path cuts a large frame into parts: slices of its payload, in order.
        if part == 0:
            self.payload = bytearray()
        self.payload += data[12:]
        fields = {"kind": VIDEO_FRAME, "width": width, "height": height, "key": bool(flags & 1),
                  "seq": seq, "part": part, "parts": parts, "decoded": 0}
        if part + 1 < parts:
            return fields
        payload, stream, at = bytes(self.payload), bytearray(), 0
        while at + 4 <= len(payload):
            (length,) = struct.unpack_from("<I", payload, at)
            at += 4
            stream += b"\x00\x00\x00\x01" + payload[at:at + length]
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
        fields["decoded"] = decoded
        return fields


class Journal:
    def __init__(self, path):
        self.path = path

    def add(self, event, **fields):
        with open(self.path, "a") as f:
            f.write(json.dumps({"event": event, **fields}, ensure_ascii=False) + "\n")


class Viewing:
    """One viewer's stream: the frames and marks of either path, the inputs, the direct end."""

    def __init__(self, args, ws, journal):
        self.args = args
        self.ws = ws
        self.journal = journal
        self.screen = Screen()
        self.inputs = json.load(open(args.inputs)) if args.inputs else []
        self.frames = 0
        self.path = "RELAY"  # where the device says frames go
        self.direct = None
        self.pieces = []  # the direct path's pieces of the frame whose mark has not come yet
        self.last_mark = 0  # the number of the newest frame shown
        self.signals = asyncio.Queue()  # the agent's signals for the direct end, in their order
        self.leave = asyncio.Event()
        self.more_sent = False
        self.probes = {}  # probe number -> when it was sent, until its mark comes
        self.second = {"frames": 0, "bytes": 0, "latencies": [], "level": None, "kbps": None}

    def send(self, text):
        """An input text: on the direct "input" channel while frames go direct, else on the
        stream."""
        if self.direct and self.path == "DIRECT" and self.direct.send_input(text):
            return "direct"
        asyncio.ensure_future(self.ws.send(text))
        return "relay"

    def binary(self, message, via):
        kind = message[0] if message else 0
        if kind == TILE_FRAME:
            fields = self.screen.tiles(message)
        elif kind == VIDEO_FRAME:
            fields = self.screen.video(message)
        else:
            self.journal.add("binary", kind=kind, size=len(message), via=via)
            return
        self.journal.add("frame", via=via, **fields, cells=self.screen.cells(),
                         size=len(message), at=time.monotonic())
        self.frames += 1
        self.second["frames"] += 1
        self.second["bytes"] += len(message)
        if self.frames == 1:
            for text in self.inputs:
                self.journal.add("sent", text=text, via=self.send(text))
            if self.args.probe_every:
                asyncio.ensure_future(self.probe())
        if self.args.leave_after and self.frames >= self.args.leave_after:
            self.leave.set()

    def marked(self, mark):
        """Notes the level and bit rate a mark gives, and the latency of the probe it carries."""
        self.second["level"], self.second["kbps"] = mark.get("q"), mark.get("b")
        sent = self.probes.pop(mark.get("p", 0), None)
        if sent is not None:
            now = time.monotonic()
            ms = round(1000 * (now - sent), 1)
            self.second["latencies"].append(ms)
            self.journal.add("probed", n=mark["p"], ms=ms, at=now)

    async def probe(self):
        """A pointer move with a new probe every --probe-every milliseconds, back and forth
        between two points so that each one moves the pointer."""
        n = 0
        period = self.args.probe_every / 1000
        due = time.monotonic()
        while not self.leave.is_set():
            n += 1
            x = 24000 if n % 2 else 40000
            self.probes[n] = time.monotonic()
            self.journal.add("probe", n=n, at=self.probes[n])
            self.send(json.dumps({"t": "pm", "x": x, "y": 30000, "p": n}, separators=(",", ":")))
            due += period
            await asyncio.sleep(max(0, due - time.monotonic()))

    async def every_second(self):
        """Each second: the "second" event, and the picture saved to --png (written aside, then
        renamed, so a reader never sees half a file)."""
        start = time.monotonic()
        while not self.leave.is_set():
            # A second of the loop may last longer while a frame is being decoded: the figures
            # are over the time that really went by.
            await asyncio.sleep(1)
            now = time.monotonic()
            s, seconds, start = self.second, now - start, now
            latencies = s["latencies"]
            self.journal.add("second", frames=round(s["frames"] / seconds, 1),
                             goodput_kbps=round(8 * s["bytes"] / 1000 / seconds),
                             level=s["level"], kbps=s["kbps"],
                             latency_ms=statistics.median(latencies) if latencies else None)
            self.second = {"frames": 0, "bytes": 0, "latencies": [], "level": s["level"],
                           "kbps": s["kbps"]}
            if self.args.png and self.screen.picture is not None:
                aside = self.args.png + ".new.png"
                self.screen.shown().save(aside)
                os.replace(aside, self.args.png)

    def direct_piece(self, message):
        """A piece on the direct path: shown with the others once its mark says it is newer than
        what is shown (a frame left on that path when the agent went back to the relay is older
        than the ones the relay brought since)."""
        self.pieces.append(message)

    def text(self, message, via):
        parsed = json.loads(message) if message.startswith("{") else {}
        if parsed.get("t") == "mark":
            self.marked(parsed)
            pieces, self.pieces = (self.pieces, []) if via == "direct" else ([], self.pieces)
            if via == "relay" or parsed["n"] > self.last_mark:
                for piece in pieces:
                    self.binary(piece, via)
                self.last_mark = max(self.last_mark, parsed["n"])
                self.journal.add("mark", text=message, via=via)
            else:
                self.journal.add("mark", text=message, via=via, stale=len(pieces))
            self.send(json.dumps({"t": "ack", "n": parsed["n"]}, separators=(",", ":")))
            return
        if parsed.get("t") == "rtc":
            return self.signal(parsed)
        if parsed.get("t") == "screens":
            self.screen.announced(parsed)
        self.journal.add("text", text=message)

    def signal(self, parsed):
        if parsed.get("kind") == "path":
            self.path = parsed.get("path")
            self.journal.add("path", path=self.path)
        else:
            self.journal.add("signal", kind=parsed.get("kind"),
                             candidate=parsed.get("candidate", ""))
        self.signals.put_nowait(parsed)

    async def start_direct(self):
        """Once the device is on the stream: the viewer's offer."""
        end = direct.ENDS[self.args.rtc]
        self.direct = end(self.journal, self.direct_piece, lambda m: self.text(m, "direct"))
        await self.direct.start(self.ws.send)
        asyncio.ensure_future(self.pass_signals())

    async def pass_signals(self):
        while True:
            incoming = await self.signals.get()
            try:
                await self.direct.signal(incoming)
            except Exception as err:  # the test reads it in the journal
                self.journal.add("rtc_error", kind=incoming.get("kind"), text=str(err))

    async def read(self):
        async for message in self.ws:
            if self.args.rtc and self.direct is None:
                await self.start_direct()
            if isinstance(message, bytes):
                self.binary(message, "relay")
            else:
                self.text(message, "relay")
            self.send_more_inputs()
            if self.leave.is_set():
                return

    def send_more_inputs(self):
        """The further inputs, once: at the first message after their file appears."""
        if self.args.more_inputs and not self.more_sent and os.path.exists(self.args.more_inputs):
            self.more_sent = True
            for text in json.load(open(self.args.more_inputs)):
                self.journal.add("sent", text=text, via=self.send(text))

    async def watch_leave(self):
        while not self.leave.is_set():
            if self.args.leave_when and os.path.exists(self.args.leave_when):
                self.leave.set()
            await asyncio.sleep(0.1)


async def view(args):
    journal = Journal(args.journal)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.load_verify_locations(args.ca)
    context.check_hostname = False
    if args.stun_port:
        await stun.start(args.stun_port)
    # Stopped by the test: the direct end (a browser) is closed on the way out.
    me = asyncio.current_task()
    for number in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(number, me.cancel)
    async with websockets.connect(args.url, ssl=context, max_size=None, compression=None,
                                  ping_interval=None) as ws:
        viewing = Viewing(args, ws, journal)
        reader = asyncio.ensure_future(viewing.read())
        leaving = asyncio.ensure_future(viewing.watch_leave())
        if args.every_second:
            asyncio.ensure_future(viewing.every_second())
        try:
            await asyncio.wait([reader, leaving], return_when=asyncio.FIRST_COMPLETED)
            if reader.done() and not viewing.leave.is_set():
                # Closed while an input or an acknowledgement was going out: the stream ended
                # all the same.
                if reader.exception() is None or isinstance(reader.exception(),
                                                            websockets.ConnectionClosed):
                    journal.add("closed", code=ws.close_code)
                    return
                raise reader.exception()
        finally:
            reader.cancel()
            leaving.cancel()
            viewing.leave.set()
            if viewing.direct:
                await viewing.direct.close()
            screen = viewing.screen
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
    parser.add_argument("--rtc", choices=sorted(direct.ENDS), help="also offer the direct path, "
                        "its end played by aiortc or by headless Chromium")
    parser.add_argument("--stun-port", type=int, default=0,
                        help="answer STUN binding requests on this UDP port")
    # A JSON list of further inputs, sent once at the first message after the file appears.
    parser.add_argument("--more-inputs")
    parser.add_argument("--probe-every", type=float, default=0,
                        help="milliseconds between pointer moves with a new probe")
    parser.add_argument("--every-second", action="store_true",
                        help='a "second" event and the picture saved to --png each second')
    args = parser.parse_args()
    try:
        asyncio.run(view(args))
    except asyncio.CancelledError:
        return
    print("VIEWER done", flush=True)


if __name__ == "__main__":
    sys.exit(main())
