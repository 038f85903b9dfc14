# SPDX-License-Identifier: GPL-3.0-or-later
"""Pixel-art fixtures as (width, height, RGBA bytes): native sprites, their clean
upscales and transparent margins, and the trim the editor applies."""

PALETTE = [(20, 20, 30, 255), (230, 60, 50, 255), (250, 200, 60, 255), (60, 170, 80, 255),
           (50, 90, 200, 255), (240, 240, 235, 255), (140, 80, 160, 255), (120, 70, 40, 255)]


def sprite(width, height, seed):
    """Opaque art of clearly different colours from a fixed pseudo-random sequence."""
    state, out = (seed * 2654435761 + 12345) & 0xFFFFFFFF, bytearray()
    for _ in range(width * height):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out.extend(PALETTE[(state >> 24) % 8])
    return width, height, bytes(out)


def upscale(image, factor):
    width, height, pixels = image
    out = bytearray()
    for y in range(height):
        row = pixels[y * width * 4:(y + 1) * width * 4]
        out.extend(b"".join(row[x * 4:x * 4 + 4] * factor for x in range(width)) * factor)
    return width * factor, height * factor, bytes(out)


def placed(image, width, height, left, top):
    """The image on a transparent canvas of width x height, its top-left at (left, top)."""
    w, h, pixels = image
    out = bytearray(width * height * 4)
    for y in range(h):
        start = ((top + y) * width + left) * 4
        out[start:start + w * 4] = pixels[y * w * 4:(y + 1) * w * 4]
    return width, height, bytes(out)


def trimmed(image):
    """Cropped to the bounding box of the pixels whose alpha is not 0."""
    width, height, pixels = image
    xs = [x for y in range(height) for x in range(width) if pixels[(y * width + x) * 4 + 3]]
    ys = [y for y in range(height) for x in range(width) if pixels[(y * width + x) * 4 + 3]]
    left, right, top, bottom = min(xs), max(xs), min(ys), max(ys)
    out = b"".join(pixels[(y * width + left) * 4:(y * width + right + 1) * 4] for y in range(top, bottom + 1))
    return right - left + 1, bottom - top + 1, out


def outlined(width, height, seed, colour=(17, 6, 2, 255)):
    """Art framed by a one-pixel line of one colour, on a transparent margin of two pixels."""
    art, out = sprite(width, height, seed)[2], bytearray(width * height * 4)
    for y in range(2, height - 2):
        for x in range(2, width - 2):
            i = (y * width + x) * 4
            edge = x in (2, width - 3) or y in (2, height - 3)
            out[i:i + 4] = bytes(colour) if edge else art[i:i + 4]
    return width, height, bytes(out)
