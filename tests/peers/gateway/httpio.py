"""A small HTTP/1.1 server side on asyncio streams: enough for the gateway's JSON endpoints, its
WebSocket upgrade and its control endpoint, with keep-alive and bounded reads.

The gateway does not use http.server because one TLS port must carry both the JSON endpoints
and the WebSocket upgrade, and the upgraded stream is then handed to the WebSocket layer.
"""

import asyncio
import http
import json
import urllib.parse

MAX_HEAD = 64 * 1024
MAX_BODY = 8 * 1024 * 1024


class BadRequest(Exception):
    pass


class Request:
    def __init__(self, method, target, headers, body):
        self.method = method
        self.target = target
        parts = urllib.parse.urlsplit(target)
        self.path = parts.path
        self.query = {k: v[-1] for k, v in urllib.parse.parse_qs(parts.query).items()}
        self.headers = headers  # lower-case name -> value (the last one when repeated)
        self.body = body

    def header(self, name, default=""):
        return self.headers.get(name.lower(), default)

    def wants_close(self):
        return self.header("connection").lower() == "close"

    def is_websocket_upgrade(self):
        return (self.method == "GET" and self.header("upgrade").lower() == "websocket"
                and "upgrade" in self.header("connection").lower())


async def read_request(reader):
    """The next request on the stream, or None at a clean end of stream.
    Raises BadRequest for a malformed or oversized request."""
    try:
        head = await reader.readuntil(b"\r\n\r\n")
    except asyncio.IncompleteReadError as e:
        if not e.partial.strip():
            return None
        raise BadRequest("incomplete request head")
    except asyncio.LimitOverrunError:
        raise BadRequest("request head too large")
    if len(head) > MAX_HEAD:
        raise BadRequest("request head too large")
    lines = head.decode("iso-8859-1").split("\r\n")
    try:
        method, target, version = lines[0].split(" ", 2)
    except ValueError:
        raise BadRequest("malformed request line")
    if not version.startswith("HTTP/1."):
        raise BadRequest("unsupported HTTP version")
    headers = {}
    for line in lines[1:]:
        if not line:
            continue
        name, sep, value = line.partition(":")
        if not sep:
            raise BadRequest("malformed header line")
        headers[name.strip().lower()] = value.strip()
    if "chunked" in headers.get("transfer-encoding", "").lower():
        body = await _read_chunked(reader)
    else:
        try:
            length = int(headers.get("content-length", "0"))
        except ValueError:
            raise BadRequest("bad Content-Length")
        if length < 0 or length > MAX_BODY:
            raise BadRequest("body too large")
        body = await reader.readexactly(length) if length else b""
    return Request(method, target, headers, body)


async def _read_chunked(reader):
    body = bytearray()
    while True:
        size_line = await reader.readuntil(b"\r\n")
        try:
            size = int(size_line.split(b";")[0].strip(), 16)
        except ValueError:
            raise BadRequest("bad chunk size")
        if size == 0:
            await reader.readuntil(b"\r\n")  # no trailers expected
            return bytes(body)
        if len(body) + size > MAX_BODY:
            raise BadRequest("body too large")
        body += await reader.readexactly(size)
        await reader.readexactly(2)


def response_bytes(status, body=b"", headers=(), content_type=None, close=False):
    reason = http.HTTPStatus(status).phrase if status in http.HTTPStatus._value2member_map_ else ""
    lines = [f"HTTP/1.1 {status} {reason}"]
    if content_type:
        lines.append(f"Content-Type: {content_type}")
    for name, value in headers:
        lines.append(f"{name}: {value}")
    lines.append(f"Content-Length: {len(body)}")
    if close:
        lines.append("Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode("iso-8859-1") + body


def padded(body, size):
    """`body` with trailing spaces up to `size` bytes (JSON stays valid); as is when None."""
    if size is None or len(body) >= size:
        return body
    return body + b" " * (size - len(body))


def json_body(value):
    return json.dumps(value, ensure_ascii=False).encode()


def problem(status, type_, title):
    """A problem description body (RFC 9457 shape) and its content type."""
    return json_body({"type": type_, "title": title, "status": status}), "application/problem+json"
