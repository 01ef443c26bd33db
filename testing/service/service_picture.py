"""Verification pictures: the characters of a code drawn with a small bitmap font of our own
into a PNG (zlib and struct only), with a little noise so it looks like what a person reads."""

import random
import struct
import zlib

CODE_ALPHABET = "ABCDEFGHJKMNPQRSTUVWXY3456789"

GLYPHS = {
    "A": ["01110", "10001", "10001", "11111", "10001", "10001", "10001"],
    "B": ["11110", "10001", "10001", "11110", "10001", "10001", "11110"],
    "C": ["01110", "10001", "10000", "10000", "10000", "10001", "01110"],
    "D": ["11110", "10001", "10001", "10001", "10001", "10001", "11110"],
    "E": ["11111", "10000", "10000", "11110", "10000", "10000", "11111"],
    "F": ["11111", "10000", "10000", "11110", "10000", "10000", "10000"],
    "G": ["01110", "10001", "10000", "10111", "10001", "10001", "01111"],
    "H": ["10001", "10001", "10001", "11111", "10001", "10001", "10001"],
    "J": ["00111", "00010", "00010", "00010", "00010", "10010", "01100"],
    "K": ["10001", "10010", "10100", "11000", "10100", "10010", "10001"],
    "M": ["10001", "11011", "10101", "10101", "10001", "10001", "10001"],
    "N": ["10001", "10001", "11001", "10101", "10011", "10001", "10001"],
    "P": ["11110", "10001", "10001", "11110", "10000", "10000", "10000"],
    "Q": ["01110", "10001", "10001", "10001", "10101", "10010", "01101"],
    "R": ["11110", "10001", "10001", "11110", "10100", "10010", "10001"],
    "S": ["01111", "10000", "10000", "01110", "00001", "00001", "11110"],
    "T": ["11111", "00100", "00100", "00100", "00100", "00100", "00100"],
    "U": ["10001", "10001", "10001", "10001", "10001", "10001", "01110"],
    "V": ["10001", "10001", "10001", "10001", "10001", "01010", "00100"],
    "W": ["10001", "10001", "10001", "10101", "10101", "10101", "01010"],
    "X": ["10001", "10001", "01010", "00100", "01010", "10001", "10001"],
    "Y": ["10001", "10001", "01010", "00100", "00100", "00100", "00100"],
    "3": ["11110", "00001", "00001", "01110", "00001", "00001", "11110"],
    "4": ["00010", "00110", "01010", "10010", "11111", "00010", "00010"],
    "5": ["11111", "10000", "11110", "00001", "00001", "10001", "01110"],
    "6": ["00110", "01000", "10000", "11110", "10001", "10001", "01110"],
    "7": ["11111", "00001", "00010", "00100", "01000", "01000", "01000"],
    "8": ["01110", "10001", "10001", "01110", "10001", "10001", "01110"],
    "9": ["01110", "10001", "10001", "01111", "00001", "00010", "01100"],
}

SCALE = 4
CELL = 5 * SCALE + 6
HEIGHT = 7 * SCALE + 16


def random_code(rnd, length=4):
    return "".join(rnd.choice(CODE_ALPHABET) for _ in range(length))


def png(width, height, rows):
    """An 8-bit RGB PNG of `rows` (a list of bytearrays of width * 3 bytes)."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    raw = b"".join(b"\x00" + bytes(r) for r in rows)
    return (b"\x89PNG\r\n\x1a\n" +
            chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def code_png(code, rnd=None):
    """The picture of `code` (characters of CODE_ALPHABET; others are left blank)."""
    rnd = rnd or random.SystemRandom()
    width = len(code) * CELL + 12
    rows = [bytearray((236, 240, 246) * width) for _ in range(HEIGHT)]

    def put(x, y, rgb):
        if 0 <= x < width and 0 <= y < HEIGHT:
            rows[y][3 * x:3 * x + 3] = bytes(rgb)

    for _ in range(width * HEIGHT // 12):   # speckles
        put(rnd.randrange(width), rnd.randrange(HEIGHT), (rnd.randrange(150, 220),) * 3)
    for i, ch in enumerate(code):
        glyph = GLYPHS.get(ch)
        if glyph is None:
            continue
        x0 = 8 + i * CELL + rnd.randrange(-2, 3)
        y0 = 6 + rnd.randrange(-3, 4)
        colour = (rnd.randrange(20, 90), rnd.randrange(20, 90), rnd.randrange(80, 160))
        for gy, line in enumerate(glyph):
            for gx, bit in enumerate(line):
                if bit == "1":
                    for dy in range(SCALE):
                        for dx in range(SCALE):
                            put(x0 + gx * SCALE + dx, y0 + gy * SCALE + dy, colour)
    y = rnd.randrange(HEIGHT)
    for x in range(width):   # one wavy line across
        y = min(HEIGHT - 1, max(0, y + rnd.choice((-1, 0, 1))))
        put(x, y, (120, 120, 150))
    return png(width, HEIGHT, rows)
