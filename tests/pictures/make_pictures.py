#!/usr/bin/env python3
"""Makes the table's pictures (cases.tsv) in the folder of this file: the PNGs here, the Pi files
through pitool encode.

    make_pictures.py PITOOL

The files are kept in the repository, so that every surface's runner reads the same bytes; run
this again only to change them, and look at what changed.
"""
import os
import struct
import subprocess
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def chunk(name, data):
    body = name + data
    return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))


def png(path, width, height, colour_type, rows, palette=None):
    """rows: one bytes object a row, the pixels as the colour type has them (8 bits)."""
    data = b"\x89PNG\r\n\x1a\n" + chunk(
        b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0))
    if palette is not None:
        data += chunk(b"PLTE", b"".join(bytes(c) for c in palette))
    data += chunk(b"IDAT", zlib.compress(b"".join(b"\0" + r for r in rows), 9))
    data += chunk(b"IEND", b"")
    with open(os.path.join(HERE, path), "wb") as out:
        out.write(data)


def pitool(*args):
    # The C locale: every comment given is bytes, written as they are.
    env = dict(os.environ, LC_ALL="C")
    subprocess.run([sys.argv[1], *args], check=True, cwd=HERE, env=env)


def main():
    # Four colours of 4-bit levels, darkest first, so that colour number n is the stripe n.
    stripes = [(17, 34, 51), (68, 85, 102), (119, 136, 153), (255, 238, 221)]
    png("plain.png", 16, 8, 3, [bytes(x // 4 for x in range(16))] * 8, stripes)

    clear, red = (0, 0, 0, 0), (255, 0, 0, 255)
    sprite = [[red if 2 <= x <= 5 and 2 <= y <= 5 else clear for x in range(8)] for y in range(8)]
    # Transparent pixels as editors leave them: of any colour.
    sprite[7][7] = (255, 255, 255, 0)
    sprite[0][7] = (12, 34, 56, 0)
    png("sprite.png", 8, 8, 6, [bytes(v for p in row for v in p) for row in sprite])
    png("partly.png", 4, 1, 6, [bytes([0, 0, 0, 0, 255, 0, 0, 127, 255, 0, 0, 128, 255, 0, 0, 255])])
    sixteen = [(17 * (c & 3) * 5 % 256, 17 * (c >> 2) * 5 % 256, 17 * c, 255) for c in range(16)]
    png("sprite16.png", 17, 1, 6, [bytes(v for p in sixteen + [clear] for v in p)])
    png("colours17.png", 17, 1, 2, [bytes(v for c in range(17) for v in (17 * (c % 16), 17 * (c // 16), 0))])
    png("too_wide.png", 1281, 1, 2, [bytes(3 * 1281)])
    # A picture of many short runs, whose body is long enough to cut in the middle.
    noisy = [bytes(((x * 7 + y * 13) ^ (x * y)) % 4 for x in range(64)) for y in range(64)]
    png("noisy.png", 64, 64, 3, noisy, stripes)

    sjis = b"\x83\x65\x83\x58\x83\x67"  # the word "test" in katakana
    pitool("encode", "plain.png", "-o", "comment_sjis.pi", "--comment", sjis)
    pitool("encode", "plain.png", "-o", "comment_utf8.pi", "--comment", sjis.decode("cp932").encode())
    pitool("encode", "plain.png", "-o", "comment_neither.pi", "--comment", b"\x80\xff\x41\xfd")
    pitool("encode", "plain.png", "-o", "fields.pi", "--comment", sjis, "--position", "24,300",
           "--transparent", "6", "--aspect", "2,1")
    pitool("encode", "plain.png", "-o", "transparent.pi", "--transparent", "0")
    pitool("encode", "plain.png", "-o", "two_to_one.pi", "--aspect", "2,1")
    pitool("encode", "noisy.png", "-o", "noisy.pi")
    with open(os.path.join(HERE, "noisy.pi"), "rb") as f:
        whole = f.read()
    os.remove(os.path.join(HERE, "noisy.pi"))
    os.remove(os.path.join(HERE, "noisy.png"))
    with open(os.path.join(HERE, "cut.pi"), "wb") as f:
        f.write(whole[: len(whole) // 2])
    pitool("encode", "plain.png", "-o", "too_wide.pi")
    with open(os.path.join(HERE, "too_wide.pi"), "r+b") as f:
        # No comment and no extension: the width is the big-endian word at 14.
        f.seek(14)
        f.write(struct.pack(">H", 1281))
    with open(os.path.join(HERE, "not_pi.pi"), "wb") as f:
        f.write(b"GIF89a\x10\x00\x08\x00\x80\x00\x00")


if __name__ == "__main__":
    main()
