#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Whole processes, one per image: `quarvel-invoke detect_scale_command` against
`quarvel-invoke detect_background_command` on the same file (the same decode and
almost no work after it), run interleaved so that both see the same machine.

Usage: detect_process_ratio.py [QUARVEL_INVOKE] [--rounds N]
  (default: build/release/quarvel-invoke, 5 rounds)
Writes its images to a temporary folder: a set of about 768 px upscaled sprites
and a 2048 x 2048 image tiled with an 8x upscaled sprite. Prints the median wall
time of each command and their ratio (goals: at most 1.15 on the sprite set, at
most 1.25 on the tiled image); asserts nothing.
"""
import os
import random
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
from pngs import write_png  # noqa: E402

PALETTE = [(20, 20, 30), (230, 60, 50), (250, 200, 60), (60, 170, 80), (50, 90, 200), (240, 240, 235),
           (140, 80, 160), (120, 70, 40), (250, 140, 170), (90, 200, 210)]


def native_sprite(w, h, seed):
    """A blob of shaded bands with a dark outline on a transparent background, as RGBA rows."""
    rng = random.Random(seed)
    colours = rng.sample(PALETTE[1:], 4)
    rows = []
    for y in range(h):
        row = []
        for x in range(w):
            dx, dy = (x + 0.5 - w / 2) / (w * 0.46), (y + 0.5 - h / 2) / (h * 0.46)
            d = dx * dx + dy * dy + 0.15 * ((x * 7 + y * 3) % 5) / 5
            if d > 1.0:
                row.append(bytes(4))
            elif d > 0.85:
                row.append(bytes(PALETTE[0]) + b"\xff")
            else:
                band = colours[(x // 5 + y // 3 + (rng.random() < 0.1)) % 4]
                row.append(bytes(band) + b"\xff")
        rows.append(row)
    return rows


def upscale(rows, factor):
    out = []
    for row in rows:
        line = b"".join(p * factor for p in row)
        out.extend([line] * factor)
    return out


def tile(rows, width, height):
    tile_w = len(rows[0]) // 4
    out = []
    for y in range(height):
        line = rows[y % len(rows)]
        out.append((line * (width // tile_w + 1))[: width * 4])
    return out


def write(path, rows):
    write_png(path, len(rows[0]) // 4, len(rows), b"".join(rows))


def run(invoke, command, path, data_dir):
    t0 = time.perf_counter()
    done = subprocess.run([invoke, "--data-dir", data_dir, command, '{"inputPath": "%s"}' % path],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    elapsed = time.perf_counter() - t0
    if done.returncode != 0:
        sys.exit(f"{command} failed on {path}: {done.stdout.decode()} {done.stderr.decode()}")
    return elapsed * 1000


def compare(invoke, label, paths, rounds, data_dir):
    times = {"detect_scale_command": [], "detect_background_command": []}
    for _ in range(rounds):
        for path in paths:
            for command in times:
                times[command].append(run(invoke, command, path, data_dir))
    scale = statistics.median(times["detect_scale_command"])
    background = statistics.median(times["detect_background_command"])
    print(f"{label:34} detect_scale {scale:7.2f} ms  detect_background {background:7.2f} ms  "
          f"ratio {scale / background:.3f}")


def main():
    args = sys.argv[1:]
    rounds = 5
    if "--rounds" in args:
        i = args.index("--rounds")
        rounds = int(args[i + 1])
        del args[i:i + 2]
    invoke = args[0] if args else os.path.join(root, "build", "release", "quarvel-invoke")
    tmp = tempfile.mkdtemp(prefix="qv-detect-bench-")
    try:
        data_dir = os.path.join(tmp, "data")
        os.makedirs(data_dir)
        sprites = []
        for i, (native, factor) in enumerate([(96, 8), (128, 6), (192, 4), (154, 5), (110, 7), (85, 9), (76, 10),
                                              (64, 12), (70, 11), (256, 3)]):
            path = os.path.join(tmp, f"sprite{i}.png")
            write(path, upscale(native_sprite(native, native, i), factor))
            sprites.append(path)
        tiled = os.path.join(tmp, "tiled.png")
        write(tiled, tile(upscale(native_sprite(32, 32, 99), 8), 2048, 2048))
        run(invoke, "detect_scale_command", sprites[0], data_dir)  # warm the file cache
        print(f"{rounds} rounds, processes interleaved; median wall time per process")
        compare(invoke, "~768 px upscaled sprites (10)", sprites, rounds, data_dir)
        compare(invoke, "2048 x 2048 tiled 8x sprite", [tiled], rounds * 4, data_dir)
        print("goals: ratio at most 1.15 on the sprites, at most 1.25 on the tiled image")
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
