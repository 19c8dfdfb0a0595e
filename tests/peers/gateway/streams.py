"""GET /agent/v1/sessions/<id>/stream: a session's stream, passed on to the test relay.

The agent derives its stream URL from the gateway URL, so its stream reaches this port. With
`--relay` the gateway passes the whole connection on to the relay named there (tests/peers/relay)
over TLS 1.3, checking the relay's certificate against `--relay-ca`: the request head as it came,
then every byte both ways. On the agent's side it reads the WebSocket frame headers (never the
payloads) to tell the session book of each binary message: "ACCEPTED before the first frame" is
then checked by the gateway itself. Without `--relay` the path is unknown (404).

Events: `stream_open` (session_id, relay), `stream_closed` (session_id, binaries: the binary
messages the agent sent), `stream_error` (session_id, reason).
"""

import asyncio
import ssl
import urllib.parse

import httpio

PREFIX = "/agent/v1/sessions/"
SUFFIX = "/stream"
OP_CONT, OP_BINARY = 0x0, 0x2


def session_of(path):
    """The session id of a stream path (percent-decoded), or None."""
    if not path.startswith(PREFIX) or not path.endswith(SUFFIX):
        return None
    segment = path[len(PREFIX):-len(SUFFIX)]
    if not segment or "/" in segment:
        return None
    return urllib.parse.unquote(segment)


class FrameWatcher:
    """Reads the client-to-server frame headers of a WebSocket byte stream fed in pieces and
    calls `on_binary` once for each binary message (at its first fragment)."""

    def __init__(self, on_binary):
        self.on_binary = on_binary
        self.head = b""
        self.skip = 0  # payload bytes still to pass over

    def feed(self, data):
        at = 0
        while at < len(data):
            if self.skip:
                n = min(self.skip, len(data) - at)
                self.skip -= n
                at += n
                continue
            self.head += data[at:at + 1]
            at += 1
            self._header()

    def _header(self):
        h = self.head
        if len(h) < 2:
            return
        size = h[1] & 0x7F
        need = 2 + {126: 2, 127: 8}.get(size, 0) + (4 if h[1] & 0x80 else 0)
        if len(h) < need:
            return
        if size == 126:
            size = int.from_bytes(h[2:4], "big")
        elif size == 127:
            size = int.from_bytes(h[2:10], "big")
        if h[0] & 0x0F == OP_BINARY:
            self.on_binary()
        self.head = b""
        self.skip = size


def relay_context(ca_file):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    context.minimum_version = ssl.TLSVersion.TLSv1_3
    context.load_verify_locations(ca_file)
    return context


def request_head(request):
    lines = [f"{request.method} {request.target} HTTP/1.1"]
    lines += [f"{name}: {value}" for name, value in request.headers.items()]
    return ("\r\n".join(lines) + "\r\n\r\n").encode("iso-8859-1")


async def pump(reader, writer, watch=None):
    try:
        while data := await reader.read(65536):
            if watch:
                watch(data)
            writer.write(data)
            await writer.drain()
    except (ConnectionError, OSError, asyncio.IncompleteReadError):
        pass
    finally:
        if not writer.is_closing():
            writer.close()


async def handle(gw, request, reader, writer, session_id):
    """Serves one stream request; the connection is the relay's from here on."""
    if not gw.relay:
        gw.journal.emit("http_request", f"{request.method} {request.path}: 404 (pas de relais)",
                        method=request.method, path=request.path)
        writer.write(httpio.response_bytes(404, b"pas de relais\n", close=True))
        await writer.drain()
        return
    host, _, port = gw.relay["address"].rpartition(":")
    try:
        relay_reader, relay_writer = await asyncio.open_connection(
            host, int(port), ssl=gw.relay["context"], server_hostname=gw.relay["name"],
            ssl_handshake_timeout=15)
    except (ssl.SSLError, ConnectionError, OSError, asyncio.TimeoutError) as e:
        gw.journal.emit("stream_error", f"relais injoignable pour {session_id}: {e}",
                        session_id=session_id, reason=str(e))
        writer.write(httpio.response_bytes(502, b"relais injoignable\n", close=True))
        await writer.drain()
        return
    gw.journal.emit("stream_open", f"flux de la session {session_id} passé au relais",
                    session_id=session_id, relay=gw.relay["address"])
    binaries = 0

    def on_binary():
        nonlocal binaries
        binaries += 1
        gw.sessions.stream_frame(session_id)

    watcher = FrameWatcher(on_binary)
    relay_writer.write(request_head(request))
    await asyncio.gather(pump(reader, relay_writer, watcher.feed),
                         pump(relay_reader, writer))
    gw.journal.emit("stream_closed", f"flux de la session {session_id} fermé",
                    session_id=session_id, binaries=binaries)
