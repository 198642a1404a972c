#!/usr/bin/env python3
"""Draws the host's icon (a play mark on a rounded tile) into a multi-size
.ico: 32-bit images for 16 to 64 pixels, a PNG image for 256.

Usage: make_icon.py OUTPUT.ico
Standard library only, so the build needs nothing beyond Python 3."""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
SAMPLES = 4  # per axis, for smooth edges


def inside_tile(x, y):
    # A rounded square over the unit square, corner radius 0.2.
    r = 0.2
    cx = min(max(x, r), 1 - r)
    cy = min(max(y, r), 1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r and 0 <= x <= 1 and 0 <= y <= 1


def inside_play(x, y):
    # A triangle pointing right: (0.36, 0.26), (0.36, 0.74), (0.76, 0.5).
    if x < 0.36:
        return False
    half = 0.24 * (0.76 - x) / 0.40
    return abs(y - 0.5) <= half


def pixel(size, px, py):
    """Premultiplied-free RGBA of one pixel, from SAMPLES x SAMPLES points."""
    r = g = b = a = 0.0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (px + (sx + 0.5) / SAMPLES) / size
            y = (py + (sy + 0.5) / SAMPLES) / size
            if not inside_tile(x, y):
                continue
            if inside_play(x, y):
                cr, cg, cb = 247, 243, 232
            else:
                # Teal at the top to blue at the bottom.
                cr = 20 + 10 * y
                cg = 170 - 80 * y
                cb = 190 + 40 * y
            r += cr
            g += cg
            b += cb
            a += 255
    n = SAMPLES * SAMPLES
    if a == 0:
        return (0, 0, 0, 0)
    cover = a / 255
    return (round(r / cover), round(g / cover), round(b / cover), round(a / n))


def rows(size):
    return [[pixel(size, x, y) for x in range(size)] for y in range(size)]


def dib(size):
    """A 32-bit BMP image as an icon holds it: bottom-up, doubled height,
    then a 1-bit AND mask (all zero: the alpha channel decides)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = bytearray()
    for row in reversed(rows(size)):
        for (r, g, b, a) in row:
            pixels += bytes((b, g, r, a))
    mask_row = ((size + 31) // 32) * 4
    return header + bytes(pixels) + bytes(mask_row * size)


def png(size):
    raw = bytearray()
    for row in rows(size):
        raw.append(0)
        for (r, g, b, a) in row:
            raw += bytes((r, g, b, a))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    images = [png(s) if s >= 256 else dib(s) for s in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        dim = 0 if size >= 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    for image in images:
        out += image
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
