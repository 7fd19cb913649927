#!/usr/bin/env python3
"""Draws the receiver's icons and bitmaps into this folder, with the gateway's drawing helpers.

Run by hand when a picture changes (python3 make_pictures.py); the files it writes are committed,
so the build needs no Python. Bitmaps are 24-bit with magenta (255, 0, 255) as the transparent
colour of the image lists; icons carry 16 and 32 pixel images with an alpha channel.
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "..", "gateway", "shell", "res"))
import make_pictures as draw  # noqa: E402  the gateway's Canvas, BMP and ICO writers

MAGENTA = draw.MAGENTA
CLEAR = draw.CLEAR


def program_icon():
    """A cloud over a receiving dish: the remote site's end of the link."""
    canvases = []
    for s in (16, 32):
        c = draw.Canvas(s, s, CLEAR)
        c.disc(s / 2, s / 2, s / 2, (20, 120, 90, 255))
        draw.cloud(c, int(s * 0.7), (255, 255, 255, 255), int(s * 0.15), 0)
        c.disc(s * 0.5, s * 0.78, s * 0.2, (255, 200, 40, 255))
        c.rect(int(s * 0.3), int(s * 0.58), int(s * 0.7), int(s * 0.72), (20, 120, 90, 255))
        canvases.append(c)
    return canvases


def tray(fill):
    canvases = []
    for s in (16, 32):
        c = draw.Canvas(s, s, CLEAR)
        draw.cloud(c, s, fill + (255,))
        c.rect(int(s * 0.44), int(s * 0.72), int(s * 0.56), s, (30, 30, 30, 255))  # the line down to the site
        canvases.append(c)
    return canvases


def group_tree():
    """Cells of 16: 0 root, 4 group with values arriving, 7 group without data; the rest spare."""
    c = draw.Canvas(16 * 8, 16, MAGENTA)
    draw.cloud(c, 16, (120, 170, 240), 0, 0)                 # 0 root: the data centre
    for i in (1, 2, 3, 5, 6):
        draw.folder(c, 16 * i, (220, 220, 220))
    draw.folder(c, 64, (240, 200, 60), (0, 190, 0), open_=True)   # 4 values arriving
    draw.folder(c, 112, (200, 190, 150), cross=True)              # 7 no data
    return c


def tag_list():
    """Cells of 14: 0 values arriving, 1 no data."""
    c = draw.Canvas(14 * 2, 14, MAGENTA)
    c.disc(7, 7, 5, (0, 110, 0))
    c.disc(7, 7, 4, (40, 200, 40))
    c.disc(21, 7, 5, (150, 0, 0))
    c.disc(21, 7, 4, (230, 60, 60))
    c.rect(17, 6, 26, 8, (255, 255, 255))
    return c


def main():
    draw.write_ico(os.path.join(HERE, "harlin.ico"), program_icon())
    draw.write_ico(os.path.join(HERE, "tray_idle.ico"), tray((200, 200, 200)))
    draw.write_ico(os.path.join(HERE, "tray_linked.ico"), tray((0, 220, 0)))
    draw.write_ico(os.path.join(HERE, "tray_handshake.ico"), tray((150, 150, 150)))
    draw.write_bmp(os.path.join(HERE, "group_tree.bmp"), group_tree())
    draw.write_bmp(os.path.join(HERE, "tag_list.bmp"), tag_list())


if __name__ == "__main__":
    main()
