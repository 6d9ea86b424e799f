#!/usr/bin/env python3
"""Draws the sample progress picture Bilder/anzeige.gif.

110 x 286 pixels on a light ground: a scale from 0 at the bottom to 10000 at
the top and an orange bar filled from the bottom. The scale runs over the
same rows as the slider beside the picture (y 16 to 256), so the slider set
to the bar's top reads the right counts.

    python3 make_picture.py [--still-needed N] [--output PATH]

Needs nothing beyond the standard library; the GIF is written by a small LZW
encoder below.
"""

import argparse
import os
import struct

WIDTH, HEIGHT = 110, 286
GOAL = 10000
SCALE_TOP, SCALE_BOTTOM = 16, 256  # rows of 10000 and of 0

PALETTE = [
    (0xF4, 0xF2, 0xEA),  # 0 ground
    (0x00, 0x00, 0x00),  # 1 scale and digits
    (0xFF, 0x8C, 0x00),  # 2 bar
    (0x80, 0x80, 0x80),  # 3 bar outline
    (0xFF, 0xFF, 0xFF),  # 4 empty part of the bar
    (0xC8, 0x64, 0x00),  # 5 top edge of the bar
    (0x00, 0x00, 0x00),
    (0x00, 0x00, 0x00),
]

# 3 x 5 digits, one string per row.
DIGITS = {
    "0": ["111", "101", "101", "101", "111"],
    "1": ["010", "110", "010", "010", "111"],
    "2": ["111", "001", "111", "100", "111"],
    "3": ["111", "001", "111", "001", "111"],
    "4": ["101", "101", "111", "001", "001"],
    "5": ["111", "100", "111", "001", "111"],
    "6": ["111", "100", "111", "101", "111"],
    "7": ["111", "001", "010", "010", "010"],
    "8": ["111", "101", "111", "101", "111"],
    "9": ["111", "101", "111", "001", "111"],
}


def row_of(received):
    """The row on the scale for a number already received."""
    return SCALE_BOTTOM - round((SCALE_BOTTOM - SCALE_TOP) * received / GOAL)


def draw(still_needed):
    pixels = [[0] * WIDTH for _ in range(HEIGHT)]

    def fill(x0, y0, x1, y1, colour):  # inclusive corners
        for y in range(y0, y1 + 1):
            for x in range(x0, x1 + 1):
                pixels[y][x] = colour

    def text(right, middle, label):
        x = right - (4 * len(label) - 1) + 1
        for char in label:
            for dy, line in enumerate(DIGITS[char]):
                for dx, bit in enumerate(line):
                    if bit == "1":
                        pixels[middle - 2 + dy][x + dx] = 1
            x += 4

    # Scale: a line with a tick every 1000, long ones with numbers at 0, 5000, 10000.
    fill(30, SCALE_TOP, 30, SCALE_BOTTOM, 1)
    for received in range(0, GOAL + 1, 1000):
        y = row_of(received)
        long_tick = received % 5000 == 0
        fill(25 if long_tick else 27, y, 30, y, 1)
        if long_tick:
            text(22, y, str(received))

    # Bar: an outlined channel, orange from the bottom up to what has come in.
    fill(36, SCALE_TOP - 1, 64, SCALE_BOTTOM + 1, 3)
    fill(37, SCALE_TOP, 63, SCALE_BOTTOM, 4)
    top = row_of(GOAL - still_needed)
    if top <= SCALE_BOTTOM:
        fill(37, top, 63, SCALE_BOTTOM, 2)
        fill(37, top, 63, top, 5)
    return pixels


class BitWriter:
    def __init__(self):
        self.data = bytearray()
        self.bits = 0
        self.count = 0

    def write(self, code, width):
        self.bits |= code << self.count
        self.count += width
        while self.count >= 8:
            self.data.append(self.bits & 0xFF)
            self.bits >>= 8
            self.count -= 8

    def flush(self):
        if self.count:
            self.data.append(self.bits & 0xFF)
        return bytes(self.data)


def lzw(indices, min_code_size):
    clear = 1 << min_code_size
    end = clear + 1
    out = BitWriter()

    def reset():
        return {(i,): i for i in range(clear)}, end + 1, min_code_size + 1

    table, next_code, width = reset()
    out.write(clear, width)
    current = ()
    for index in indices:
        extended = current + (index,)
        if extended in table:
            current = extended
            continue
        out.write(table[current], width)
        table[extended] = next_code
        next_code += 1
        # The decoder adds its entry one code later, so it widens one code later too.
        if next_code - 1 == 1 << width and width < 12:
            width += 1
        if next_code == 4096:
            out.write(clear, width)
            table, next_code, width = reset()
        current = (index,)
    if current:
        out.write(table[current], width)
        if next_code == 1 << width and width < 12:
            width += 1
    out.write(end, width)
    return out.flush()


def gif(pixels, palette):
    height, width = len(pixels), len(pixels[0])
    depth = max(1, (len(palette) - 1).bit_length())
    data = bytearray(b"GIF89a")
    data += struct.pack("<HHBBB", width, height, 0x80 | ((depth - 1) << 4) | (depth - 1), 0, 0)
    for colour in palette + [(0, 0, 0)] * ((1 << depth) - len(palette)):
        data += bytes(colour)
    data += b"\x2c" + struct.pack("<HHHHB", 0, 0, width, height, 0)
    min_code_size = max(2, depth)
    data.append(min_code_size)
    stream = lzw([index for row in pixels for index in row], min_code_size)
    for offset in range(0, len(stream), 255):
        block = stream[offset:offset + 255]
        data.append(len(block))
        data += block
    data += b"\x00\x3b"
    return bytes(data)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--still-needed", type=int, default=6000)
    parser.add_argument("--output", default=os.path.join(here, "Bilder", "anzeige.gif"))
    args = parser.parse_args()
    still_needed = min(max(args.still_needed, 0), GOAL)
    os.makedirs(os.path.dirname(args.output), exist_ok=True)
    with open(args.output, "wb") as file:
        file.write(gif(draw(still_needed), PALETTE))


if __name__ == "__main__":
    main()
