"""Self-tests of the stream pass-through's frame reading (streams.py): frames of every length
form, masked as a client sends them, fed whole, byte by byte and across pieces."""

import os
import struct
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import streams  # noqa: E402


def frame(opcode, payload, fin=True):
    """One client frame: masked, with the shortest length form."""
    head = bytes([(0x80 if fin else 0) | opcode])
    n = len(payload)
    if n < 126:
        head += bytes([0x80 | n])
    elif n < 65536:
        head += bytes([0x80 | 126]) + struct.pack(">H", n)
    else:
        head += bytes([0x80 | 127]) + struct.pack(">Q", n)
    mask = b"\x11\x22\x33\x44"
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class FrameWatcherTest(unittest.TestCase):
    STREAM = (frame(0x1, b'{"type":"auth","token":"t"}') +      # text: not counted
              frame(0x2, b"\x01" * 125) +                       # binary, 7-bit length
              frame(0x1, b"m" * 126) +                          # text, 16-bit length
              frame(0x2, b"\x02" * 70000, fin=False) +          # binary, 64-bit length, ...
              frame(0x0, b"\x02" * 300) +                       # ... and its continuation
              frame(0x9, b"p") +                                # ping between messages
              frame(0x2, b""))                                  # an empty binary message

    def count(self, pieces):
        seen = []
        watcher = streams.FrameWatcher(lambda: seen.append(1))
        for piece in pieces:
            watcher.feed(piece)
        return len(seen)

    def test_counts_each_binary_message_once(self):
        self.assertEqual(self.count([self.STREAM]), 3)

    def test_pieces_of_any_size(self):
        data = self.STREAM
        self.assertEqual(self.count([data[i:i + 1] for i in range(len(data))]), 3)
        self.assertEqual(self.count([data[i:i + 7] for i in range(0, len(data), 7)]), 3)

    def test_session_of_a_path(self):
        cases = {
            "/agent/v1/sessions/s-1/stream": "s-1",
            "/agent/v1/sessions/..%2Fenroll/stream": "../enroll",
            "/agent/v1/sessions//stream": None,
            "/agent/v1/sessions/a/b/stream": None,
            "/agent/v1/connect": None,
        }
        for path, want in cases.items():
            self.assertEqual(streams.session_of(path), want, path)


if __name__ == "__main__":
    unittest.main()
