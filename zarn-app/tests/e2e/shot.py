#!/usr/bin/env python3
"""Reads a stream row's status line from a screenshot without OCR.

Usage: shot.py <image.ppm> <x> <y> <w> <h>
Looks inside that rectangle for the green status dot of a live row and
measures how far the status text runs to the right of it. Prints
"<dot x> <dot y> <text width>" (absolute pixels), or "none" without a dot.
"""
import sys


def read_ppm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields, pos = [], 0
    while len(fields) < 4:  # magic, width, height, maxval
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    if fields[0] != b"P6" or fields[3] != b"255":
        raise SystemExit("not an 8-bit P6 image")
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def main():
    path, x0, y0, w, h = sys.argv[1], *map(int, sys.argv[2:6])
    width, height, px = read_ppm(path)

    def rgb(x, y):
        i = (y * width + x) * 3
        return px[i], px[i + 1], px[i + 2]

    green = [(x, y) for y in range(y0, min(y0 + h, height)) for x in range(x0, min(x0 + w, width))
             if (lambda r, g, b: g > r + 50 and g > b + 30)(*rgb(x, y))]
    if len(green) < 10:
        print("none")
        return
    dx = max(x for x, _ in green)
    dy = sorted(y for _, y in green)[len(green) // 2]
    # Text ink right of the dot on its line, against the light background.
    right = dx
    for y in range(dy - 6, dy + 7):
        for x in range(dx + 1, min(x0 + w, width)):
            r, g, b = rgb(x, y)
            if r + g + b < 3 * 180:
                right = max(right, x)
    print(min(x for x, _ in green), dy, right - dx)


main()
