#!/usr/bin/python3
"""Writes an .ico file holding one PNG image as it is (Windows reads PNG-compressed icon entries
since Vista and scales them to the sizes it shows), for the executable's "APP" icon.

    make_ico.py icon.png OUT.ico
"""
import struct
import sys


def png_size(data):
    if data[:8] != b"\x89PNG\r\n\x1a\n" or data[12:16] != b"IHDR":
        raise ValueError("not a PNG file")
    return struct.unpack(">II", data[16:24])


def ico_of_png(data):
    width, height = png_size(data)
    if width > 256 or height > 256:
        raise ValueError("an icon entry is at most 256 x 256")
    # ICONDIR (reserved, type 1 = icon, one entry), then its ICONDIRENTRY: width and height
    # (0 means 256), no palette, reserved, 1 plane, 32 bits per pixel, the size of the image and
    # its offset, right after the directory.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(data),
                        len(header) + 16)
    return header + entry + data


def main(argv):
    if len(argv) != 3:
        sys.stderr.write(__doc__)
        return 2
    with open(argv[1], "rb") as f:
        data = f.read()
    with open(argv[2], "wb") as f:
        f.write(ico_of_png(data))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
