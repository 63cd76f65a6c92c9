#!/usr/bin/env python3
"""Draws the program's icon, the same figure as nodrella.svg (a dark
rounded square, three cyan arcs over a dot: a signal reaching its source),
and writes it as a Windows icon with 16, 32, 48 and 256 pixel images.
    packaging/make-icon.py packaging/windows/nodrella.ico"""
import math
import struct
import sys
import zlib

BG = (7, 16, 24)
FG = (44, 232, 236)


def coverage(x, y):
    """What the figure paints at (x, y) of a 256-unit square: None or a colour."""
    r = 52  # rounded corners
    cx = min(max(x, r), 256 - r)
    cy = min(max(y, r), 256 - r)
    if (x - cx) ** 2 + (y - cy) ** 2 > r * r:
        return None
    dx, dy = x - 128, y - 176
    d = math.hypot(dx, dy)
    if d <= 18:
        return FG
    angle = math.degrees(math.atan2(-dy, dx))
    if 45 <= angle <= 135:
        for radius in (56, 96, 136):
            if abs(d - radius) <= 11:
                return FG
    return BG


def image(size, samples=4):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(samples):
                for sx in range(samples):
                    x = (px + (sx + 0.5) / samples) * 256 / size
                    y = (py + (sy + 0.5) / samples) * 256 / size
                    c = coverage(x, y)
                    if c:
                        acc[0] += c[0]; acc[1] += c[1]; acc[2] += c[2]; acc[3] += 255
            n = samples * samples
            alpha = acc[3] // n
            if alpha:
                row += bytes([acc[0] * 255 // acc[3], acc[1] * 255 // acc[3], acc[2] * 255 // acc[3], alpha])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


def main(path):
    sizes = [16, 32, 48, 256]
    pngs = [image(s) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, png in zip(sizes, pngs):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(png), offset)
        offset += len(png)
    with open(path, "wb") as f:
        f.write(out + b"".join(pngs))


if __name__ == "__main__":
    main(sys.argv[1])
