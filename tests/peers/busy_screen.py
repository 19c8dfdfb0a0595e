#!/usr/bin/python3
"""A busy screen for the end-to-end measurements of a session: one override-redirect window over
the whole root window where, --fps times a second, a share (--share) of the 128-pixel tiles,
chosen afresh each time, get another piece of a smooth random picture (a texture as costly to
encode as a photograph's, about 2 KB a tile as JPEG). The pieces are copied on the server from
a pixmap painted once, so the painting costs this program almost nothing.

Prints "ok" once the window is shown; runs until SIGTERM or its parent's end. Independent of the
agent's code: python3-xlib and PIL only.
"""

import argparse
import os
import random
import signal
import sys
import time

from PIL import Image
from Xlib import X, display

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import peerlib  # noqa: E402

TILE = 128


def texture(width, height, rng):
    """Random colours on a coarse grid (one every 32 pixels), smoothly interpolated."""
    cols, rows = max(2, width // 32), max(2, height // 32)
    coarse = Image.frombytes("RGB", (cols, rows), bytes(rng.getrandbits(8)
                                                         for _ in range(cols * rows * 3)))
    return coarse.resize((width, height), Image.BICUBIC)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--fps", type=float, default=30)
    parser.add_argument("--share", type=float, default=0.3)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    peerlib.exit_when_orphaned()

    rng = random.Random(args.seed)
    d = display.Display()
    screen = d.screen()
    root = screen.root
    geometry = root.get_geometry()
    width, height = geometry.width, geometry.height
    window = root.create_window(0, 0, width, height, 0, screen.root_depth, X.InputOutput,
                                X.CopyFromParent, override_redirect=True, background_pixel=0,
                                event_mask=X.ExposureMask)
    window.map()
    while d.next_event().type != X.Expose:
        pass
    # Twice the screen's size, so that a tile's new piece is rarely one it showed before.
    source = window.create_pixmap(2 * width, 2 * height, screen.root_depth)
    gc = source.create_gc()
    source.put_pil_image(gc, 0, 0, texture(2 * width, 2 * height, rng))
    window.copy_area(gc, source, 0, 0, width, height, 0, 0)
    d.sync()
    print("ok", flush=True)

    tiles = [(x, y) for y in range(0, height, TILE) for x in range(0, width, TILE)]
    count = max(1, round(args.share * len(tiles)))
    period = 1 / args.fps
    due = time.monotonic()
    while True:
        for x, y in rng.sample(tiles, count):
            window.copy_area(gc, source, rng.randrange(width), rng.randrange(height),
                             TILE, TILE, x, y)
        d.sync()
        due += period
        time.sleep(max(0, due - time.monotonic()))


if __name__ == "__main__":
    main()
