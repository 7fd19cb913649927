#!/usr/bin/env python3
"""Draws the pictures of the dialogs' buttons, simple shapes of our own, into this folder.

Run by hand when a picture changes (python3 make_pictures.py); the .bmp files it writes are
committed, so the build needs no Python. Each is 16 x 16 pixels, 24-bit, magenta (255, 0, 255)
where the button shows through. The "_off" pictures are the same shapes in grey, shown while the
button is disabled.
"""
import os
import struct

SIZE = 16
MAGENTA = (255, 0, 255)
GREY = (150, 150, 150)


def blank():
    return [[MAGENTA] * SIZE for _ in range(SIZE)]


def put(p, x, y, c):
    if 0 <= x < SIZE and 0 <= y < SIZE:
        p[y][x] = c


def rect(p, x0, y0, x1, y1, c):
    for y in range(y0, y1):
        for x in range(x0, x1):
            put(p, x, y, c)


def arrow(p, left, c):
    """A solid triangle pointing left or right."""
    for i in range(6):
        for y in range(8 - i, 8 + i):
            x = 4 + i if left else 11 - i
            put(p, x, y, c)
    rect(p, 9 if left else 3, 6, 13 if left else 7, 10, c)


def page(p, c, x0=3, y0=2):
    rect(p, x0, y0, x0 + 9, y0 + 12, (255, 255, 255))
    for x in range(x0, x0 + 9):
        put(p, x, y0, c)
        put(p, x, y0 + 11, c)
    for y in range(y0, y0 + 12):
        put(p, x0, y, c)
        put(p, x0 + 8, y, c)


def previous_item(c):
    p = blank(); arrow(p, True, c); return p


def next_item(c):
    p = blank(); arrow(p, False, c); return p


def validate_item(c):
    p = blank()
    for i, (x, y) in enumerate([(2, 8), (3, 9), (4, 10), (5, 11), (6, 10), (7, 9), (8, 8), (9, 7),
                                (10, 6), (11, 5), (12, 4), (13, 3)]):
        rect(p, x, y, x + 2, y + 2, c)
    return p


def new_item(c):
    p = blank(); page(p, c)
    rect(p, 10, 1, 12, 7, (230, 180, 0)); rect(p, 8, 3, 14, 5, (230, 180, 0))
    return p


def delete_item(c):
    p = blank()
    for i in range(11):
        rect(p, 2 + i, 2 + i, 4 + i, 4 + i, c)
        rect(p, 12 - i, 2 + i, 14 - i, 4 + i, c)
    return p


def duplicate_item(c):
    p = blank(); page(p, c, 2, 1); page(p, c, 6, 4); return p


def add_leaves(c):
    p = blank()
    rect(p, 2, 3, 4, 13, c); rect(p, 4, 5, 8, 6, c); rect(p, 4, 11, 8, 12, c)
    rect(p, 8, 4, 11, 7, (0, 150, 0)); rect(p, 8, 10, 11, 13, (0, 150, 0))
    rect(p, 12, 7, 15, 8, c); rect(p, 13, 6, 14, 9, c)
    return p


def advanced(c):
    p = blank(); page(p, c)
    for y in (5, 8, 11):
        rect(p, 5, y, 10, y + 1, c)
    return p


PICTURES = [
    ("previous_item", previous_item, (0, 0, 160)),
    ("next_item", next_item, (0, 0, 160)),
    ("validate_item", validate_item, (0, 140, 0)),
    ("new_item", new_item, (0, 0, 0)),
    ("delete_item", delete_item, (200, 0, 0)),
    ("duplicate_item", duplicate_item, (0, 0, 0)),
    ("add_leaves", add_leaves, (0, 0, 0)),
    ("advanced", advanced, (0, 0, 0)),
]
GREYED = ["previous_item", "next_item", "validate_item", "delete_item", "duplicate_item"]


def greyed(p):
    return [[c if c == MAGENTA else GREY for c in row] for row in p]


def write_bmp(path, pixels):
    stride = (SIZE * 3 + 3) & ~3
    data = b""
    for row in reversed(pixels):
        line = b"".join(struct.pack("BBB", b, g, r) for (r, g, b) in row)
        data += line + b"\0" * (stride - len(line))
    header = struct.pack("<2sIHHI", b"BM", 14 + 40 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, SIZE, SIZE, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, draw, colour in PICTURES:
        write_bmp(os.path.join(here, name + ".bmp"), draw(colour))
        if name in GREYED:
            write_bmp(os.path.join(here, name + "_off.bmp"), greyed(draw(colour)))


if __name__ == "__main__":
    main()
