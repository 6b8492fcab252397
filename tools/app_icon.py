#!/usr/bin/env python3
"""Builds the application's Windows icon file from its PNG image.

    app_icon.py IN.png OUT.ico

The icon holds one 32-bit image per size the window and the notification area pick
from (16 to 256 pixels), each resampled from the source by area averaging over
premultiplied colour, stored as a device-independent bitmap with its mask. The
source must be an 8-bit RGBA PNG without interlacing (the form of the project's own
icon); anything else is refused with a message."""
import struct
import sys
import zlib

SIZES = (16, 20, 24, 30, 32, 36, 40, 48, 60, 64, 72, 80, 96, 128, 256)


def read_png(path):
    data = open(path, "rb").read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"app_icon: {path} is not a PNG file")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        elif kind == b"IEND":
            break
    if header is None:
        sys.exit(f"app_icon: {path} has no header")
    width, height, depth, colour, _, _, interlace = header
    if depth != 8 or colour != 6 or interlace != 0:
        sys.exit(f"app_icon: {path} must be 8-bit RGBA without interlacing")
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev, pos = [], bytearray(stride), 0
    for _ in range(height):
        kind, line = raw[pos], bytearray(raw[pos + 1:pos + 1 + stride])
        pos += 1 + stride
        for i in range(stride):
            left = line[i - 4] if i >= 4 else 0
            up = prev[i]
            corner = prev[i - 4] if i >= 4 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 0xFF
            elif kind == 2:
                line[i] = (line[i] + up) & 0xFF
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 0xFF
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                pred = left if pa <= pb and pa <= pc else up if pb <= pc else corner
                line[i] = (line[i] + pred) & 0xFF
            elif kind != 0:
                sys.exit(f"app_icon: {path} has an unknown row filter {kind}")
        rows.append(line)
        prev = line
    # Premultiplied, as floats: averaging then keeps transparent pixels' colour out.
    pixels = []
    for line in rows:
        out = []
        for x in range(width):
            r, g, b, a = line[x * 4:x * 4 + 4]
            f = a / 255.0
            out.append((r * f, g * f, b * f, float(a)))
        pixels.append(out)
    return width, height, pixels


def weights(source, target):
    """For each target index, the source indices it covers and their shares."""
    scale = source / target
    table = []
    for t in range(target):
        start, end = t * scale, (t + 1) * scale
        row, s = [], int(start)
        while s < end and s < source:
            share = min(end, s + 1) - max(start, s)
            if share > 0:
                row.append((s, share / scale))
            s += 1
        table.append(row)
    return table


def resample(width, height, pixels, size):
    across, down = weights(width, size), weights(height, size)
    wide = []
    for line in pixels:
        wide.append([tuple(sum(line[s][c] * w for s, w in cols) for c in range(4)) for cols in across])
    out = []
    for rows in down:
        out.append([tuple(sum(wide[s][x][c] * w for s, w in rows) for c in range(4)) for x in range(size)])
    return out


def bitmap(image, size):
    """BITMAPINFOHEADER, bottom-up BGRA colour, then the 1-bit mask (set where clear)."""
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour, mask = bytearray(), bytearray()
    mask_stride = ((size + 31) // 32) * 4
    for line in reversed(image):
        bits = bytearray(mask_stride)
        for x, (r, g, b, a) in enumerate(line):
            alpha = max(0, min(255, round(a)))
            if alpha == 0:
                colour += b"\0\0\0\0"
                bits[x // 8] |= 0x80 >> (x % 8)
                continue
            f = 255.0 / a
            colour += bytes(max(0, min(255, round(v * f))) for v in (b, g, r)) + bytes([alpha])
        mask += bits
    return header + bytes(colour) + bytes(mask)


def main():
    if len(sys.argv) != 3:
        sys.exit("usage: app_icon.py IN.png OUT.ico")
    width, height, pixels = read_png(sys.argv[1])
    images = [bitmap(resample(width, height, pixels, size), size) for size in SIZES]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, image in zip(SIZES, images):
        edge = 0 if size == 256 else size
        directory += struct.pack("<BBBBHHII", edge, edge, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    with open(sys.argv[2], "wb") as out:
        out.write(directory + b"".join(images))


if __name__ == "__main__":
    main()
