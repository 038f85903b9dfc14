"""Writes small PNG files with the standard library only."""
import struct
import zlib


def write_png(path, width, height, pixel, level=6):
    """pixel(x, y) -> (r, g, b, a); or a bytes-like of width*height*4 RGBA."""
    if callable(pixel):
        raw = bytearray()
        for y in range(height):
            raw.append(0)
            for x in range(width):
                raw.extend(pixel(x, y))
    else:
        stride = width * 4
        raw = bytearray()
        for y in range(height):
            raw.append(0)
            raw.extend(pixel[y * stride:(y + 1) * stride])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) + chunk(b"IDAT", zlib.compress(bytes(raw), level)) + chunk(b"IEND", b""))
