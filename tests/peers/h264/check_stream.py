#!/usr/bin/python3
"""Decodes the H.264 access units an encoder test wrote and compares each picture with the
source it came from.

The test writes into one folder:
  stream.json     {"width": w, "height": h, "frames": n, "key": k}
  source.bgra     the n source pictures, w x h BGRA each, one after the other
  unit-NNN.h264   the Annex B bytes the encoder gave for picture NNN (empty when none)

Each picture is decoded with libavcodec (through PyAV) and compared with an NV12 reference
computed here from the BGRA source (BT.709, limited range, 2 x 2 chroma averages): the luma
and chroma PSNR must both reach the floor. Picture `key` is also decoded alone, by a decoder
that has seen nothing before it. One line per picture on standard output; exit status 0 when
every check holds, 1 otherwise.

    check_stream.py FOLDER [--floor 30]
"""

import argparse
import json
import math
import os
import sys

import av
import numpy as np


def reference_planes(bgra, w, h):
    """Y, U, V planes of the BT.709 limited-range picture of a BGRA image."""
    px = bgra.reshape(h, w, 4).astype(np.float64)
    b, g, r = px[..., 0], px[..., 1], px[..., 2]
    y = 16 + 219 * (0.2126 * r + 0.7152 * g + 0.0722 * b) / 255
    # Chroma of the 2 x 2 averages of the colour.
    def avg(c):
        return c.reshape(h // 2, 2, w // 2, 2).mean(axis=(1, 3))
    ra, ga, ba = avg(r), avg(g), avg(b)
    u = 128 + 224 * (-0.2126 / 1.8556 * ra - 0.7152 / 1.8556 * ga + 0.5 * ba) / 255
    v = 128 + 224 * (0.5 * ra - 0.7152 / 1.5748 * ga - 0.0722 / 1.5748 * ba) / 255
    return [np.clip(np.rint(p), 0, 255) for p in (y, u, v)]


def decoded_planes(frame):
    planes = []
    for i, plane in enumerate(frame.planes):
        pw = frame.width if i == 0 else frame.width // 2
        ph = frame.height if i == 0 else frame.height // 2
        data = np.frombuffer(plane, dtype=np.uint8).reshape(-1, plane.line_size)
        planes.append(data[:ph, :pw].astype(np.float64))
    return planes


def psnr(a, b):
    mse = np.mean((a - b) ** 2)
    return 99.0 if mse == 0 else 10 * math.log10(255.0 ** 2 / mse)


def compare(frame, ref):
    if frame.format.name not in ("yuv420p", "yuvj420p"):
        raise ValueError(f"unexpected decoded format {frame.format.name}")
    got = decoded_planes(frame)
    luma = psnr(got[0], ref[0])
    chroma = min(psnr(got[1], ref[1]), psnr(got[2], ref[2]))
    return luma, chroma


def decode_all(units):
    """The decoded pictures, in the order of the units that held one."""
    codec = av.CodecContext.create("h264", "r")
    frames = []
    for data in units:
        if data:
            frames.extend(codec.decode(av.Packet(data)))
    frames.extend(codec.decode(None))
    return frames


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--floor", type=float, default=30.0)
    args = parser.parse_args()

    with open(os.path.join(args.folder, "stream.json")) as f:
        meta = json.load(f)
    w, h, n, key = meta["width"], meta["height"], meta["frames"], meta["key"]
    source = np.fromfile(os.path.join(args.folder, "source.bgra"), dtype=np.uint8)
    if source.size != w * h * 4 * n:
        print(f"source holds {source.size} bytes, not {n} pictures of {w}x{h}")
        return 1
    units = []
    for i in range(n):
        with open(os.path.join(args.folder, f"unit-{i:03d}.h264"), "rb") as f:
            units.append(f.read())
    with_picture = [i for i in range(n) if units[i]]
    frames = decode_all(units)

    ok = True
    if len(frames) != len(with_picture):
        print(f"decoded {len(frames)} pictures out of {len(with_picture)} units")
        ok = False
    frame_size = w * h * 4
    for index, frame in zip(with_picture, frames):
        ref = reference_planes(source[index * frame_size:(index + 1) * frame_size], w, h)
        if (frame.width, frame.height) != (w, h):
            print(f"picture {index}: decoded {frame.width}x{frame.height}")
            ok = False
            continue
        luma, chroma = compare(frame, ref)
        good = luma >= args.floor and chroma >= args.floor
        ok = ok and good
        print(f"picture {index}: luma {luma:.2f} dB chroma {chroma:.2f} dB"
              f" bytes {len(units[index])}{'' if good else '  BELOW FLOOR'}")

    # The forced key picture, decoded by a decoder that saw nothing before.
    alone = decode_all([units[key]]) if units[key] else []
    if len(alone) != 1:
        print(f"key picture {key}: {len(alone)} pictures decoded alone")
        ok = False
    else:
        ref = reference_planes(source[key * frame_size:(key + 1) * frame_size], w, h)
        luma, chroma = compare(alone[0], ref)
        good = luma >= args.floor and chroma >= args.floor
        ok = ok and good
        print(f"key picture {key} alone: luma {luma:.2f} dB chroma {chroma:.2f} dB"
              f"{'' if good else '  BELOW FLOOR'}")
    print("ok" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
