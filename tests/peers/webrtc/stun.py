"""A STUN responder for the WebRTC tests: it answers binding requests (RFC 5389, no
authentication) so that the device learns a server-reflexive candidate."""
import asyncio
import socket
import struct
import zlib


class StunResponder(asyncio.DatagramProtocol):
    """Answers binding requests with the fixed address `mapped`, or the sender's own address when
    it is empty; `seen` is called with each sender's (host, port)."""

    def __init__(self, mapped, seen=None):
        self.mapped = mapped
        self.seen = seen

    def connection_made(self, transport):
        self.transport = transport

    def datagram_received(self, data, addr):
        if len(data) < 20 or data[0:2] != b"\x00\x01":
            return
        # The request's cookie and transaction id, echoed whole (an RFC 3489 client has no cookie
        # but a 16-byte id); the address both plain and XOR-ed.
        cookie_and_id = data[4:20]
        plain_ip = socket.inet_aton(self.mapped or addr[0])
        ip = struct.unpack("!I", plain_ip)[0] ^ 0x2112A442
        attrs = struct.pack("!HHBBH", 0x0001, 8, 0, 1, addr[1]) + plain_ip
        attrs += struct.pack("!HHBBHI", 0x0020, 8, 0, 1, addr[1] ^ 0x2112, ip)
        # FINGERPRINT last: the CRC-32 of the message up to it, its length already counted.
        header = struct.pack("!HH", 0x0101, len(attrs) + 8) + cookie_and_id
        crc = zlib.crc32(header + attrs) ^ 0x5354554E
        fingerprint = struct.pack("!HHI", 0x8028, 4, crc)
        self.transport.sendto(header + attrs + fingerprint, addr)
        if self.seen:
            self.seen(addr)


async def start(port, mapped="", seen=None, host="0.0.0.0"):
    """Answers on UDP `port` of `host` (every IPv4 address by default; 0: a free port) until the
    loop ends; the port it answers on."""
    loop = asyncio.get_running_loop()
    transport, _ = await loop.create_datagram_endpoint(lambda: StunResponder(mapped, seen),
                                                       local_addr=(host, port))
    return transport.get_extra_info("sockname")[1]
