"""The viewer's end of the direct WebRTC path: the viewer makes the offer and opens the "input"
and "frames" data channels; every signal (offer, answer, candidates) travels as an "rtc" text
over the session stream.

Two ends, one interface (`start`, `signal`, `send_input`, `close`):
- AiortcEnd: aiortc in this process; what arrives on "frames" goes to the viewer's screen like
  the relay's frames (binary pieces, then the frame's mark as a text).
- BrowserEnd: headless Chromium on a page this process serves on its loopback (direct_page.html),
  reached over a WebSocket that carries the signals both ways and the page's reports: each frame
  the page received whole (its pieces joined until its mark) with its mark; the page acknowledges
  the marks itself on its "input" channel.
"""

import asyncio
from http import HTTPStatus
import json
import os
import shutil
import signal
import subprocess
import tempfile

import websockets
import websockets.server
from aiortc import RTCPeerConnection, RTCSessionDescription
from aiortc.sdp import candidate_from_sdp

HERE = os.path.dirname(os.path.abspath(__file__))
PAGE = os.path.join(HERE, "direct_page.html")
CHROMIUM = "/usr/bin/chromium"


def rtc(kind, **fields):
    return json.dumps({"t": "rtc", "kind": kind, **fields}, separators=(",", ":"))


class AiortcEnd:
    def __init__(self, journal, on_binary, on_text):
        self.journal = journal
        self.on_binary = on_binary  # (bytes) -> None: a piece that came on "frames"
        self.on_text = on_text      # (str) -> None: a mark that came on "frames"
        self.pc = RTCPeerConnection()
        self.channels = {}

    async def start(self, send):
        """Makes the offer (its candidates inside, aiortc gathers first) and sends it."""
        pc = self.pc

        @pc.on("connectionstatechange")
        def on_state():
            self.journal.add("rtc_state", state=pc.connectionState)

        for label in ("input", "frames"):
            self.watch(pc.createDataChannel(label))
        await pc.setLocalDescription(await pc.createOffer())
        await send(rtc("offer", sdp=pc.localDescription.sdp))

    def watch(self, channel):
        self.channels[channel.label] = channel

        @channel.on("open")
        def on_open():
            self.journal.add("channel_open", label=channel.label)

        @channel.on("close")
        def on_close():
            self.journal.add("channel_closed", label=channel.label)

        @channel.on("message")
        def on_message(message):
            if channel.label != "frames":
                return
            if isinstance(message, bytes):
                self.on_binary(message)
            else:
                self.on_text(message)

    async def signal(self, incoming):
        if incoming.get("kind") == "answer":
            await self.pc.setRemoteDescription(RTCSessionDescription(incoming["sdp"], "answer"))
        elif incoming.get("kind") == "candidate" and incoming.get("candidate"):
            candidate = candidate_from_sdp(incoming["candidate"].split(":", 1)[1])
            candidate.sdpMid = incoming.get("mid", "")
            candidate.sdpMLineIndex = incoming.get("mline", 0)
            await self.pc.addIceCandidate(candidate)

    def send_input(self, text):
        """Sends an input text on "input"; false when that channel is not open."""
        channel = self.channels.get("input")
        if channel is None or channel.readyState != "open":
            return False
        channel.send(text)
        return True

    async def close(self):
        await self.pc.close()


class BrowserEnd:
    def __init__(self, journal, on_binary, on_text):
        self.journal = journal
        self.page = None  # the page's WebSocket, once it connected
        self.connected = asyncio.Event()
        self.send = None
        self.browser = None
        self.profile = tempfile.mkdtemp(prefix="vls-viewer-chromium-")

    async def start(self, send):
        """Serves the page, starts Chromium on it and passes its signals on through `send`."""
        self.send = send
        server = await websockets.server.serve(self.serve, "127.0.0.1", 0,
                                               process_request=self.page_request,
                                               max_size=None, compression=None)
        port = server.sockets[0].getsockname()[1]
        self.browser = subprocess.Popen(
            [CHROMIUM, "--headless=new", "--no-sandbox", "--disable-gpu", "--no-first-run",
             "--no-default-browser-check",
             "--user-data-dir=" + self.profile,
             f"http://127.0.0.1:{port}/"],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            # Headless: it has nothing to do with the test's X server.
            env={k: v for k, v in os.environ.items() if k not in ("DISPLAY", "XAUTHORITY")},
            start_new_session=True)  # its own group: its helpers end with it
        self.journal.add("browser_started", port=port)

    async def page_request(self, path, headers):
        if path == "/signal":
            return None  # the page's WebSocket
        if path == "/":
            with open(PAGE, "rb") as f:
                return HTTPStatus.OK, [("Content-Type", "text/html; charset=utf-8")], f.read()
        return HTTPStatus.NOT_FOUND, [], b""

    async def serve(self, ws):
        self.page = ws
        self.connected.set()
        try:
            async for message in ws:
                report = json.loads(message)
                if report.get("t") == "rtc":
                    await self.send(message)
                else:
                    self.journal.add("browser", **report)
        except websockets.ConnectionClosed:
            pass

    async def signal(self, incoming):
        await self.connected.wait()
        await self.page.send(json.dumps(incoming))

    def send_input(self, text):
        return False  # the page acknowledges its own frames

    async def close(self):
        if self.browser is not None:
            os.killpg(self.browser.pid, signal.SIGTERM)
            try:
                self.browser.wait(3)
            except subprocess.TimeoutExpired:
                pass
            try:
                os.killpg(self.browser.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            self.browser.wait()
        shutil.rmtree(self.profile, ignore_errors=True)


ENDS = {"aiortc": AiortcEnd, "chromium": BrowserEnd}
