#!/usr/bin/env python3
"""Draws the gateway's icons and bitmaps, simple pictures of our own, into this folder.

Run by hand when a picture changes (python3 make_pictures.py); the files it writes are committed,
so the build needs no Python. Bitmaps are 24-bit with magenta (255, 0, 255) as the transparent
colour of the image lists; icons carry 16 and 32 pixel images with an alpha channel.
"""
import os
import struct

MAGENTA = (255, 0, 255)
CLEAR = (0, 0, 0, 0)


class Canvas:
    def __init__(self, width, height, fill):
        self.width, self.height = width, height
        self.pixels = [[fill] * width for _ in range(height)]

    def put(self, x, y, colour):
        if 0 <= x < self.width and 0 <= y < self.height:
            self.pixels[y][x] = colour

    def rect(self, x0, y0, x1, y1, colour):
        """Fills x0 <= x < x1, y0 <= y < y1."""
        for y in range(y0, y1):
            for x in range(x0, x1):
                self.put(x, y, colour)

    def outline(self, x0, y0, x1, y1, colour):
        for x in range(x0, x1):
            self.put(x, y0, colour)
            self.put(x, y1 - 1, colour)
        for y in range(y0, y1):
            self.put(x0, y, colour)
            self.put(x1 - 1, y, colour)

    def disc(self, cx, cy, r, colour):
        for y in range(int(cy - r) - 1, int(cy + r) + 2):
            for x in range(int(cx - r) - 1, int(cx + r) + 2):
                if (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2 <= r * r:
                    self.put(x, y, colour)

    def line(self, x0, y0, x1, y1, colour, width=1):
        steps = max(abs(x1 - x0), abs(y1 - y0)) * 2 + 1
        for i in range(steps + 1):
            x = x0 + (x1 - x0) * i / steps
            y = y0 + (y1 - y0) * i / steps
            for dx in range(width):
                for dy in range(width):
                    self.put(int(round(x)) + dx, int(round(y)) + dy, colour)


def write_bmp(path, canvas):
    row_size = (canvas.width * 3 + 3) & ~3
    data = bytearray()
    for y in reversed(range(canvas.height)):
        row = bytearray()
        for x in range(canvas.width):
            r, g, b = canvas.pixels[y][x][:3]
            row += bytes((b, g, r))
        row += b"\0" * (row_size - len(row))
        data += row
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    header = struct.pack("<2sIHHI", b"BM", 14 + len(info) + len(data), 0, 0, 14 + len(info))
    with open(path, "wb") as out:
        out.write(header + info + data)


def icon_image(canvas):
    colour = bytearray()
    mask = bytearray()
    mask_row = ((canvas.width + 31) // 32) * 4
    for y in reversed(range(canvas.height)):
        bits = bytearray(mask_row)
        for x in range(canvas.width):
            r, g, b, a = canvas.pixels[y][x]
            colour += bytes((b, g, r, a))
            if a == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bits
    info = struct.pack("<IiiHHIIiiII", 40, canvas.width, canvas.height * 2, 1, 32, 0, len(colour) + len(mask), 0, 0, 0, 0)
    return info + colour + mask


def write_ico(path, canvases):
    images = [icon_image(c) for c in canvases]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for canvas, image in zip(canvases, images):
        out += struct.pack("<BBBBHHII", canvas.width, canvas.height, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(path, "wb") as file:
        file.write(out + b"".join(images))


def shade(colour, factor):
    return tuple(max(0, min(255, int(c * factor))) for c in colour[:3]) + tuple(colour[3:])


def cloud(canvas, s, fill, x=0, y=0):
    """A cloud filling most of an s-by-s square at (x, y), with a darker rim."""
    rim = shade(fill, 0.55)
    parts = [(0.32, 0.62, 0.22), (0.55, 0.45, 0.27), (0.74, 0.63, 0.2)]
    for cx, cy, r in parts:
        canvas.disc(x + cx * s, y + cy * s, r * s + 1, rim)
    canvas.rect(x + int(0.14 * s), y + int(0.62 * s), x + int(0.9 * s), y + int(0.84 * s) + 1, rim)
    for cx, cy, r in parts:
        canvas.disc(x + cx * s, y + cy * s, r * s, fill)
    canvas.rect(x + int(0.15 * s) + 1, y + int(0.62 * s), x + int(0.9 * s) - 1, y + int(0.84 * s), fill)


def tray_icon(fill):
    canvases = []
    for s in (16, 32):
        c = Canvas(s, s, CLEAR)
        cloud(c, s, fill + (255,))
        canvases.append(c)
    return canvases


def program_icon():
    canvases = []
    for s in (16, 32):
        c = Canvas(s, s, CLEAR)
        blue = (30, 80, 160, 255)
        c.disc(s / 2, s / 2, s / 2, blue)
        cloud(c, int(s * 0.8), (255, 255, 255, 255), int(s * 0.1), int(s * 0.02))
        # a mast below the cloud: the plant's link upwards
        c.rect(int(s * 0.46), int(s * 0.62), int(s * 0.56), int(s * 0.92), (255, 160, 0, 255))
        c.rect(int(s * 0.34), int(s * 0.84), int(s * 0.68), int(s * 0.92), (255, 160, 0, 255))
        canvases.append(c)
    return canvases


def monitor(c, x, screen, cross=False):
    c.rect(x + 1, 2, x + 15, 12, (64, 64, 64))
    c.rect(x + 3, 4, x + 13, 10, screen)
    c.rect(x + 6, 12, x + 10, 14, (96, 96, 96))
    c.rect(x + 4, 14, x + 12, 15, (64, 64, 64))
    if cross:
        c.line(x + 4, 4, x + 11, 9, (220, 0, 0))
        c.line(x + 11, 4, x + 4, 9, (220, 0, 0))


def folder(c, x, body, dot=None, open_=False, cross=False):
    rim = shade(body, 0.6)
    c.rect(x + 1, 3, x + 7, 5, rim)
    c.rect(x + 1, 4, x + 15, 14, rim)
    c.rect(x + 2, 5, x + 14, 13, body)
    if open_:
        c.rect(x + 2, 8, x + 14, 13, shade(body, 1.15))
        c.line(x + 2, 8, x + 13, 8, rim)
    if dot:
        c.disc(x + 11.5, 10.5, 2.6, dot)
    if cross:
        c.line(x + 4, 6, x + 11, 12, (220, 0, 0))
        c.line(x + 11, 6, x + 4, 12, (220, 0, 0))


def group_tree():
    c = Canvas(16 * 8, 16, MAGENTA)
    yellow, pale = (240, 200, 60), (200, 190, 150)
    green, grey = (0, 170, 0), (128, 128, 128)
    monitor(c, 0, (0, 200, 80))                    # 0 server, connected
    monitor(c, 16, (240, 220, 0))                  # 1 server (spare)
    folder(c, 32, yellow, green)                   # 2 group, active
    folder(c, 48, pale, grey)                      # 3 group, inactive
    folder(c, 64, yellow, green, open_=True)       # 4 group, active, selected
    folder(c, 80, pale, grey, open_=True)          # 5 group, inactive, selected
    monitor(c, 96, (40, 40, 40), cross=True)       # 6 server, not connected
    folder(c, 112, pale, cross=True)               # 7 group, not added
    return c


def item_list():
    c = Canvas(14 * 3, 14, MAGENTA)
    c.disc(7, 7, 5, (0, 110, 0))
    c.disc(7, 7, 4, (40, 200, 40))                 # 0 valid and active
    c.disc(21, 7, 5, (90, 90, 90))
    c.disc(21, 7, 4, (190, 190, 190))              # 1 valid and inactive
    c.rect(30, 2, 40, 12, (255, 255, 255))
    c.line(31, 3, 38, 10, (210, 0, 0), 2)
    c.line(38, 3, 31, 10, (210, 0, 0), 2)          # 2 not valid
    return c


def event_log():
    c = Canvas(32, 16, MAGENTA)
    c.disc(8, 8, 7, (30, 90, 200))
    c.rect(7, 3, 9, 5, (255, 255, 255))
    c.rect(7, 6, 9, 13, (255, 255, 255))           # 0 information
    c.disc(24, 8, 7, (210, 20, 20))
    c.rect(23, 3, 25, 10, (255, 255, 255))
    c.rect(23, 11, 25, 13, (255, 255, 255))        # 1 error
    return c


def uplink_background():
    w, h = 200, 120
    c = Canvas(w, h, (255, 255, 255))
    for y in range(h):
        t = y / h
        c.rect(0, y, w, y + 1, (int(120 + 120 * t), int(170 + 75 * t), 240))
    c.rect(0, 96, w, h, (120, 140, 110))
    # the plant: halls and a chimney
    c.rect(14, 62, 60, 96, (110, 110, 120))
    c.rect(60, 72, 84, 96, (130, 130, 140))
    c.rect(22, 34, 30, 62, (90, 90, 100))
    for x in range(18, 58, 10):
        c.rect(x, 70, x + 6, 78, (230, 220, 150))
    # the data centre in the cloud
    cloud(c, 70, (250, 250, 255), 120, 10)
    # the link between them
    for i in range(0, 12):
        if i % 2 == 0:
            x0 = 84 + i * 4
            y0 = 70 - i * 3
            c.line(x0, y0, x0 + 3, y0 - 2, (255, 140, 0), 2)
    return c


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    write_ico(os.path.join(here, "ferrow.ico"), program_icon())
    write_ico(os.path.join(here, "tray_idle.ico"), tray_icon((200, 200, 200)))
    write_ico(os.path.join(here, "tray_linked.ico"), tray_icon((0, 220, 0)))
    write_ico(os.path.join(here, "tray_configuring.ico"), tray_icon((250, 230, 0)))
    write_bmp(os.path.join(here, "group_tree.bmp"), group_tree())
    write_bmp(os.path.join(here, "item_list.bmp"), item_list())
    write_bmp(os.path.join(here, "event_log.bmp"), event_log())
    write_bmp(os.path.join(here, "uplink.bmp"), uplink_background())


if __name__ == "__main__":
    main()
