#!/usr/bin/env python3
"""Draws the application icon, after the 32x32 window icon (res/tolvane.xpm): a key cap
carrying a barcode under a red scan line. Writes tolvane.svg (scalable) and tolvane-48.png
from the same shapes, so that both stay one picture. Run it after changing a shape:
    python3 res/icons/draw_icon.py res/icons
"""
import struct
import sys
import zlib

# (x, y, width, height, corner radius, colour) on a 32-unit grid, painted in order.
SHAPES = [
    (1, 1, 30, 30, 4, "#1B2A3A"),     # outline of the key cap
    (2, 2, 28, 28, 3, "#2B5078"),     # its darker front edge
    (2, 2, 28, 24, 3, "#3C6E9E"),     # its top
    (5, 5, 22, 19, 1, "#FFFFFF"),     # the label
]
BARS = [(6, 1), (8, 2), (11, 1), (14, 3), (18, 1), (20, 2), (24, 1)]
SHAPES += [(x, 7, w, 13, 0, "#000000") for x, w in BARS]
SHAPES += [(x, 21.25, 0.9, 0.9, 0.45, "#8C8C8C") for x in range(7, 24, 2)]  # the digits
SHAPES += [
    (2, 12, 28, 3, 0.8, "#F08070"),   # the glow of the scan line
    (2, 12.9, 28, 1.2, 0.5, "#E0201C"),  # the scan line
]


def svg():
    out = ['<?xml version="1.0" encoding="UTF-8"?>',
           '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">',
           '  <title>Tolvane</title>']
    for x, y, w, h, r, colour in SHAPES:
        corner = f' rx="{r:g}"' if r else ""
        out.append(f'  <rect x="{x:g}" y="{y:g}" width="{w:g}" height="{h:g}"{corner} '
                   f'fill="{colour}"/>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def inside(px, py, shape):
    x, y, w, h, r, _ = shape
    if not (x <= px < x + w and y <= py < y + h):
        return False
    cx = min(max(px, x + r), x + w - r)
    cy = min(max(py, y + r), y + h - r)
    return (px - cx) ** 2 + (py - cy) ** 2 <= r * r


def rgb(colour):
    return tuple(int(colour[i:i + 2], 16) for i in (1, 3, 5))


def png(size, samples=4):
    scale = 32 / size
    rows = []
    for j in range(size):
        row = bytearray([0])  # filter: none
        for i in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sj in range(samples):
                for si in range(samples):
                    px = (i + (si + 0.5) / samples) * scale
                    py = (j + (sj + 0.5) / samples) * scale
                    hit = None
                    for shape in SHAPES:
                        if inside(px, py, shape):
                            hit = shape[5]
                    if hit:
                        r, g, b = rgb(hit)
                        acc[0] += r; acc[1] += g; acc[2] += b; acc[3] += 1
            n = samples * samples
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(255 * acc[3] / n)])
            else:
                row += bytes(4)
        rows.append(bytes(row))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(b"".join(rows), 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(f"{folder}/tolvane.svg", "w") as f:
        f.write(svg())
    with open(f"{folder}/tolvane-48.png", "wb") as f:
        f.write(png(48))
