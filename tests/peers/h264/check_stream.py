#!/usr/bin/python3
"""Decodes the H.264 access units an encoder test wrote and compares each picture with the
source it came from.

The test writes into one folder:
  stream.json     {"width": w, "height": h, "frames": n, "key": k}
  source.bgra     the n source pictures, w x h BGRA each, one after the other
  unit-NNN.h264   the Annex B bytes the encoder gave for picture NNN (empty when none)
or, with --frames, instead of the units:
  frame-NNN.bin   the video frame sent for picture NNN (empty when none): kind 3, width and
                  height (16-bit), flags (bit 0 key), Seq (32-bit), part index and count, then
                  each access unit as its 32-bit length and its bytes, all little-endian; the
                  pictures are compared at the frame's size, the source's top-left part
  stream.json may then hold "still": the first picture of an unchanged stretch, whose luma
  PSNR must not fall by half a dB from one refinement pass to the next and must end higher
  than it started

Each picture is decoded with libavcodec (through PyAV) and compared with an NV12 reference
computed here from the BGRA source (BT.709, limited range, 2 x 2 chroma averages): the luma
and chroma PSNR must both reach the floor. Picture `key` is also decoded alone, by a decoder
that has seen nothing before it. One line per picture on standard output; exit status 0 when
every check holds, 1 otherwise.

    check_stream.py FOLDER [--floor 30] [--frames]
"""

import argparse
import json
import math
import os
import struct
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


def units_of_frame(data, index):
    """The Annex B bytes of one video frame, its size and whether it says key; raises on a
    malformed frame."""
    if len(data) < 12 or data[0] != 3:
        raise ValueError(f"picture {index}: not a video frame")
    w, h = struct.unpack_from("<HH", data, 1)
    flags, = struct.unpack_from("<B", data, 5)
    part, parts = data[10], data[11]
    if (part, parts) != (0, 1):
        raise ValueError(f"picture {index}: part {part} of {parts}")
    out, at = bytearray(), 12
    while at < len(data):
        if at + 4 > len(data):
            raise ValueError(f"picture {index}: a length cut short")
        n, = struct.unpack_from("<I", data, at)
        if at + 4 + n > len(data):
            raise ValueError(f"picture {index}: a unit of {n} bytes cut short")
        out += data[at + 4:at + 4 + n]
        at += 4 + n
    return bytes(out), w, h, bool(flags & 1)


def read_units(folder, n, frames):
    """The Annex B bytes of every picture, and the size they are coded at."""
    units, size = [], None
    for i in range(n):
        name = f"frame-{i:03d}.bin" if frames else f"unit-{i:03d}.h264"
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        if frames and data:
            data, w, h, _ = units_of_frame(data, i)
            if size not in (None, (w, h)):
                raise ValueError(f"picture {i}: {w}x{h} after {size}")
            size = (w, h)
        units.append(data)
    return units, size


def crop(bgra, w, h, cw, ch):
    return bgra.reshape(h, w, 4)[:ch, :cw].reshape(-1)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("folder")
    parser.add_argument("--floor", type=float, default=30.0)
    parser.add_argument("--frames", action="store_true")
    args = parser.parse_args()

    with open(os.path.join(args.folder, "stream.json")) as f:
        meta = json.load(f)
    w, h, n, key = meta["width"], meta["height"], meta["frames"], meta["key"]
    source = np.fromfile(os.path.join(args.folder, "source.bgra"), dtype=np.uint8)
    if source.size != w * h * 4 * n:
        print(f"source holds {source.size} bytes, not {n} pictures of {w}x{h}")
        return 1
    try:
        units, coded = read_units(args.folder, n, args.frames)
    except ValueError as e:
        print(e)
        return 1
    sw, sh = w, h
    if coded:
        w, h = coded
    still = meta.get("still")
    refined = []
    with_picture = [i for i in range(n) if units[i]]
    frames = decode_all(units)

    ok = True
    if len(frames) != len(with_picture):
        print(f"decoded {len(frames)} pictures out of {len(with_picture)} units")
        ok = False
    frame_size = sw * sh * 4

    def reference(index):
        return reference_planes(
            crop(source[index * frame_size:(index + 1) * frame_size], sw, sh, w, h), w, h)

    for index, frame in zip(with_picture, frames):
        ref = reference(index)
        if (frame.width, frame.height) != (w, h):
            print(f"picture {index}: decoded {frame.width}x{frame.height}")
            ok = False
            continue
        luma, chroma = compare(frame, ref)
        good = luma >= args.floor and chroma >= args.floor
        ok = ok and good
        if still is not None and index >= still:
            refined.append((index, luma))
        print(f"picture {index}: luma {luma:.2f} dB chroma {chroma:.2f} dB"
              f" bytes {len(units[index])}{'' if good else '  BELOW FLOOR'}")

    # The forced key picture, decoded by a decoder that saw nothing before.
    alone = decode_all([units[key]]) if units[key] else []
    if len(alone) != 1:
        print(f"key picture {key}: {len(alone)} pictures decoded alone")
        ok = False
    else:
        luma, chroma = compare(alone[0], reference(key))
        good = luma >= args.floor and chroma >= args.floor
        ok = ok and good
        print(f"key picture {key} alone: luma {luma:.2f} dB chroma {chroma:.2f} dB"
              f"{'' if good else '  BELOW FLOOR'}")
    # Refining an unchanged picture does not make it worse: the rate control's smallest passes
    # may lose a little (a quarter of a dB measured), never half a dB, and the last pass is
    # better than the first.
    for (before, a), (after, b) in zip(refined, refined[1:]):
        if b < a - 0.5:
            print(f"picture {after}: luma fell from {a:.2f} to {b:.2f} dB while refining")
            ok = False
    if len(refined) > 1 and refined[-1][1] <= refined[0][1]:
        print(f"refining ended at {refined[-1][1]:.2f} dB, from {refined[0][1]:.2f} dB")
        ok = False
    elif refined:
        print(f"refined from {refined[0][1]:.2f} to {refined[-1][1]:.2f} dB"
              f" in {len(refined)} pictures")
    print("ok" if ok else "FAILED")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
