#!/usr/bin/python3
"""Draws the three brand images of the drawing kit and writes them as 8-bit RGBA PNG files.

    agent/internal/winui/images/make_images.py      # rewrites remote.png, orvane.png, icon.png

remote.png (1200 x 131) is the product wordmark shown at the left of every window header, on a
dark background; orvane.png (900 x 170) is the maker's logo; icon.png (256 x 256) the square
application image. They are simple geometric marks drawn with anti-aliased distance functions;
only their sizes matter to the layout. Standard library only.
"""
import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def sd_round_rect(px, py, x, y, w, h, r):
    r = min(r, 0.5 * min(w, h))
    qx = abs(px - (x + 0.5 * w)) - (0.5 * w - r)
    qy = abs(py - (y + 0.5 * h)) - (0.5 * h - r)
    return math.hypot(max(qx, 0), max(qy, 0)) + min(max(qx, qy), 0) - r


def sd_circle(px, py, cx, cy, r):
    return math.hypot(px - cx, py - cy) - r


def sd_segment(px, py, x0, y0, x1, y1):
    dx, dy = x1 - x0, y1 - y0
    t = clamp01(((px - x0) * dx + (py - y0) * dy) / (dx * dx + dy * dy))
    return math.hypot(px - (x0 + t * dx), py - (y0 + t * dy))


class Picture:
    """A straight-alpha RGBA picture; shapes are composited over it with 'over'."""

    def __init__(self, w, h):
        self.w, self.h = w, h
        self.px = [[0.0, 0.0, 0.0, 0.0] for _ in range(w * h)]

    def shape(self, sd, colour, box=None):
        """sd(x, y) is a signed distance (negative inside); colour is (r, g, b) or a function."""
        x0, y0, x1, y1 = box or (0, 0, self.w, self.h)
        for y in range(max(0, int(y0)), min(self.h, int(math.ceil(y1)))):
            for x in range(max(0, int(x0)), min(self.w, int(math.ceil(x1)))):
                a = clamp01(0.5 - sd(x + 0.5, y + 0.5))
                if a <= 0:
                    continue
                c = colour(x + 0.5, y + 0.5) if callable(colour) else colour
                p = self.px[y * self.w + x]
                out_a = a + p[3] * (1 - a)
                for k in range(3):
                    p[k] = (c[k] * a + p[k] * p[3] * (1 - a)) / out_a
                p[3] = out_a

    def png(self):
        raw = []
        prev = bytes(self.w * 4)
        for y in range(self.h):
            row = bytearray()
            for x in range(self.w):
                p = self.px[y * self.w + x]
                row += bytes(int(round(v * 255)) if k == 3 else int(round(v))
                             for k, v in enumerate(p)) if p[3] > 0 else bytes(4)
            raw.append(best_filter(bytes(row), prev))
            prev = bytes(row)
        def chunk(kind, data):
            body = kind + data
            return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
        ihdr = struct.pack(">IIBBBBB", self.w, self.h, 8, 6, 0, 0, 0)
        return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
                chunk(b"IDAT", zlib.compress(b"".join(raw), 9)) + chunk(b"IEND", b""))


def best_filter(row, prev):
    """The row with the PNG filter (none, sub or up) whose bytes sum smallest as signed values."""
    sub = bytes((row[i] - (row[i - 4] if i >= 4 else 0)) & 0xFF for i in range(len(row)))
    up = bytes((row[i] - prev[i]) & 0xFF for i in range(len(row)))
    score = lambda b: sum(v if v < 128 else 256 - v for v in b)
    return min((b"\x00" + row, b"\x01" + sub, b"\x02" + up), key=lambda f: score(f[1:]))


def mix(a, b, t):
    t = clamp01(t)
    return tuple(a[k] + (b[k] - a[k]) * t for k in range(3))


WHITE = (255, 255, 255)
ACCENT = (37, 99, 235)
INDIGO = (79, 70, 229)
GREEN = (16, 185, 129)
INK = (15, 23, 42)


def mark(pic, x, y, size):
    """The square mark: a rounded tile in an accent gradient holding a white ring and a dot."""
    grad = lambda px, py: mix(ACCENT, INDIGO, ((px - x) + (py - y)) / (2 * size))
    box = (x - 1, y - 1, x + size + 1, y + size + 1)
    pic.shape(lambda px, py: sd_round_rect(px, py, x, y, size, size, 0.24 * size), grad, box)
    cx, cy = x + 0.5 * size, y + 0.5 * size
    ring = lambda px, py: abs(sd_circle(px, py, cx, cy, 0.27 * size)) - 0.065 * size
    pic.shape(ring, WHITE, box)
    pic.shape(lambda px, py: sd_circle(px, py, cx + 0.27 * size, cy - 0.27 * size, 0.1 * size),
              GREEN, box)


def bars(pic, x, y, h, widths, colour, gap):
    """Rounded bars standing in for the letters of a name."""
    for w in widths:
        pic.shape(lambda px, py, x=x, w=w: sd_round_rect(px, py, x, y, w, h, 0.5 * min(w, h)),
                  colour, (x - 1, y - 1, x + w + 1, y + h + 1))
        x += w + gap


def remote():
    pic = Picture(1200, 131)
    mark(pic, 2, 2, 127)
    bars(pic, 165, 30, 70, [70, 70, 70, 110, 70, 70], WHITE, 26)
    bars(pic, 832, 48, 34, [120, 90, 120], (156, 195, 255), 20)
    return pic


def orvane():
    pic = Picture(900, 170)
    cx, cy = 85, 85
    pic.shape(lambda px, py: abs(sd_circle(px, py, cx, cy, 62)) - 16, INK, (0, 0, 170, 170))
    pic.shape(lambda px, py: sd_segment(px, py, 40, 130, 130, 40) - 9, GREEN, (0, 0, 170, 170))
    bars(pic, 200, 50, 70, [70, 70, 70, 70, 70, 70], INK, 24)
    return pic


def icon():
    pic = Picture(256, 256)
    mark(pic, 8, 8, 240)
    return pic


def main():
    for name, make in (("remote", remote), ("orvane", orvane), ("icon", icon)):
        data = make().png()
        with open(os.path.join(HERE, name + ".png"), "wb") as f:
            f.write(data)
        print(f"{name}.png {len(data)} bytes")


if __name__ == "__main__":
    main()
