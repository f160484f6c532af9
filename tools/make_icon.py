#!/usr/bin/env python3
"""Draws the program icon (resources/app.ico): a blue rounded square with a white chat bubble.

The icon holds 32-bit images of 16, 24, 32, 48, 64 and 256 pixels, each stored as PNG. Run it
again only to change the picture: the .ico it writes is committed.
    python3 tools/make_icon.py resources/app.ico
"""
import struct
import sys
import zlib

SIZES = (16, 24, 32, 48, 64, 256)
TOP = (52, 132, 232)
BOTTOM = (34, 100, 196)
SAMPLES = 4  # per axis, for smooth edges


def inside_round_rect(x, y, x0, y0, x1, y1, r):
    if x < x0 or x > x1 or y < y0 or y > y1:
        return False
    cx = min(max(x, x0 + r), x1 - r)
    cy = min(max(y, y0 + r), y1 - r)
    return (x - cx) ** 2 + (y - cy) ** 2 <= r * r


def inside_triangle(x, y, a, b, c):
    def side(p, q):
        return (q[0] - p[0]) * (y - p[1]) - (q[1] - p[1]) * (x - p[0])
    d1, d2, d3 = side(a, b), side(b, c), side(c, a)
    return (d1 >= 0 and d2 >= 0 and d3 >= 0) or (d1 <= 0 and d2 <= 0 and d3 <= 0)


def colour_at(x, y):
    """RGBA of the picture at (x, y) in unit coordinates (0..1), or None outside it."""
    if not inside_round_rect(x, y, 0.02, 0.02, 0.98, 0.98, 0.2):
        return None
    t = y
    bg = tuple(int(TOP[i] + (BOTTOM[i] - TOP[i]) * t) for i in range(3))
    bubble = inside_round_rect(x, y, 0.18, 0.22, 0.82, 0.68, 0.14) or inside_triangle(
        x, y, (0.30, 0.62), (0.30, 0.84), (0.50, 0.64))
    if bubble:
        for dx in (0.34, 0.50, 0.66):
            if (x - dx) ** 2 + (y - 0.45) ** 2 <= 0.055 ** 2:
                return bg + (255,)
        return (255, 255, 255, 255)
    return bg + (255,)


def render(size):
    rows = []
    for py in range(size):
        row = bytearray([0])  # PNG filter: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    c = colour_at((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size)
                    if c:
                        for i in range(3):
                            acc[i] += c[i] * c[3]
                        acc[3] += c[3]
            n = SAMPLES * SAMPLES
            alpha = acc[3] // n
            rgb = [acc[i] // acc[3] if acc[3] else 0 for i in range(3)]
            row += bytes(rgb + [alpha])
        rows.append(bytes(row))
    return png(size, b"".join(rows))


def png(size, raw):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9))
            + chunk(b"IEND", b""))


def main(path):
    images = [render(s) for s in SIZES]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in zip(SIZES, images):
        dim = 0 if size == 256 else size
        out += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "resources/app.ico")
