# SPDX-License-Identifier: GPL-3.0-or-later
"""The editor's frames in the real window show hard pixel edges at every zoom step, in
both frames, with and without the checkerboard, while the machine is busy: the screen
itself is read back, and no colour lies between the image's two colours.

Usage: test_editor_pixels.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import contextlib
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, data_folder, images_folder, program_window, run, window_origin  # noqa: E402
from pngs import write_png  # noqa: E402
from sprites import upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

ZOOM_STEPS = [1, 2, 3, 4, 5, 6, 8, 10, 12, 16]
RED, BLUE = (230, 40, 40), (40, 70, 220)
# The frame's own colours: its well and the checkerboard's light squares, and the
# blends the checkerboard's diagonal edges draw between the two.
WELL, SQUARE = (15, 15, 26), (26, 26, 46)
BLOCK = 8
# Step 1's Original frame enlarges at most 2x, whatever the controls' zoom; the other frames follow them.
ORIGINAL_CAP = (2, None)


def two_colour_sprite(size, seed):
    """Opaque art of two colours in a fixed pseudo-random pattern."""
    state, out = seed, bytearray()
    for _ in range(size * size):
        state = (state * 1664525 + 1013904223) & 0xFFFFFFFF
        out.extend((*(RED if state >> 31 else BLUE), 255))
    return size, size, bytes(out)


@contextlib.contextmanager
def busy_machine(processes=4):
    """Busy loops on the machine's cores for as long as the block runs."""
    burners = [subprocess.Popen([sys.executable, "-c", "while 1: pass"]) for _ in range(processes)]
    try:
        yield
    finally:
        for burner in burners:
            burner.kill()
            burner.wait()


class Screen:
    """The whole X screen as read back: its RGB bytes, also kept as a PNG to look at."""

    def __init__(self, path):
        size = subprocess.run(["xdotool", "getdisplaygeometry"], capture_output=True, text=True, check=True).stdout
        self.width, self.height = map(int, size.split())
        self.raw = subprocess.run(["import", "-window", "root", "-depth", "8", "rgb:-"], capture_output=True, check=True).stdout
        count = self.width * self.height
        check(len(self.raw) == count * 3, f"read {len(self.raw)} bytes of the screen")
        rgba = bytearray(count * 4)
        for channel in range(3):
            rgba[channel::4] = self.raw[channel::3]
        rgba[3::4] = b"\xff" * count
        write_png(path, self.width, self.height, rgba, level=1)

    def row(self, x, y, width):
        start = (y * self.width + x) * 3
        line = self.raw[start:start + width * 3]
        return [tuple(line[i:i + 3]) for i in range(0, len(line), 3)]

    def colours(self, box):
        x, y, width, height = box
        found = set()
        for r in range(y, y + height):
            start = (r * self.width + x) * 3
            line = self.raw[start:start + width * 3]
            found.update(line[i:i + 3] for i in range(0, len(line), 3))
        return [tuple(c) for c in found]


def frame_colour(pixel):
    if pixel == RED or pixel == BLUE:
        return "art"
    if all(min(w, s) <= p <= max(w, s) for p, w, s in zip(pixel, WELL, SQUARE)):
        return "frame"
    return None


def check_frame(screen, box, zoom, block, where):
    """Every pixel in the box is one of the art's two colours or the frame's own, and
    along its middle row every inner run of one colour is a whole number of blocks of
    block × zoom screen pixels."""
    colours = screen.colours(box)
    stray = [c for c in colours if frame_colour(c) is None]
    check(not stray, f"{where}: colours of neither kind {stray[:8]} ({len(stray)} in all)")
    check(RED in colours or BLUE in colours, f"{where}: no art pixels")
    x, y, width, height = box
    row = screen.row(x, y + height // 2, width)
    runs, start = [], 0
    for c in range(1, len(row) + 1):
        if c == len(row) or row[c] != row[start]:
            runs.append((row[start], c - start))
            start = c
    inner = [length for colour, length in runs[1:-1] if frame_colour(colour) == "art"]
    bad = [length for length in inner if length % (block * zoom)]
    check(not bad, f"{where}: runs of {bad} px along the middle row, blocks are {block * zoom} px")
    # A row that spans many blocks has whole blocks inside it.
    check(inner or block * zoom * 8 > width, f"{where}: no whole block along the middle row")


def frames_on_screen(page, zoom, blocks, where, caps):
    """Reads the whole screen and checks each frame inside its rounded corners, each at the
    zoom it shows: the controls' zoom, or its own cap where that is less."""
    screen = Screen(os.path.join(OUT, f"pixels-{where}.png"))
    left, top = window_origin()
    boxes = page.js("return [...document.querySelectorAll('.preview-canvas')].map(f => {"
                    " const r = f.getBoundingClientRect(); return [r.x, r.y, r.width, r.height]; })")
    check(len(boxes) == len(blocks), f"{where}: frames {boxes}")
    for i, ((x, y, width, height), block, cap) in enumerate(zip(boxes, blocks, caps)):
        inset = 10
        box = (left + round(x) + inset, top + round(y) + inset, round(width) - 2 * inset, round(height) - 2 * inset)
        check_frame(screen, box, min(zoom, cap or zoom), block, f"{where} frame {i + 1}")


def zoom_through_every_step(page, blocks, where, caps=(None, None)):
    page.click("1x")
    page.wait("return document.querySelector('.zoom-label').textContent === '1x'", what="1x")
    x, y = page.screen_point(".preview-canvas")
    for step in ZOOM_STEPS:
        if step != 1:
            # The wheel turned away from the user, over the first frame: one step in. The
            # pointer then leaves the window, so no tooltip lies over a frame.
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "4", "mousemove", "0", "999"], check=True)
        page.wait("return document.querySelector('.zoom-label').textContent === arguments[0]", f"{step}x",
                  what=f"zoom {step}x")
        page.session.run("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        time.sleep(0.3)
        frames_on_screen(page, step, blocks, f"{where}-{step:02d}x", caps)


def pixels_stay_hard_at_every_zoom_on_a_busy_machine(tmp):
    # A two-colour 16 x 16 sprite upscaled 8x: 128 x 128 with 8 px blocks.
    folder = images_folder(tmp, "art", {"two_8x.png": upscale(two_colour_sprite(16, 7), BLOCK)})
    with busy_machine(), program_window(PROGRAM, data_folder(tmp), OUT, "pixels") as page:
        page.open_folder(folder)
        page.click_xpath('//button[contains(@class, "folder-nav-item") and normalize-space(.)="two_8x.png"]')
        page.wait_text("AI Upscaled 8x")
        page.wait("const i = document.querySelector('img[alt=Downscaled]');"
                  "return !document.querySelector('.preview-loading') && i && i.complete && i.naturalWidth === 16",
                  what="the Step 1 preview")
        # Step 1: the original (blocks of 8 image pixels) and its native target (blocks of 1).
        zoom_through_every_step(page, [BLOCK, 1], "step1", ORIGINAL_CAP)
        page.click("Grid")
        zoom_through_every_step(page, [BLOCK, 1], "step1-grid", ORIGINAL_CAP)
        page.screenshot("step1-grid-16x")

        # Post-processing without the outline, which would add a colour: the downscaled
        # source and the result, both native.
        page.click("Confirm & Continue →")
        page.toggle("Outline")
        page.wait("const i = document.querySelector('img[alt=Preview]');"
                  "return !document.querySelector('.preview-loading') && i && i.complete && i.naturalWidth === 16",
                  what="the post-processing preview")
        zoom_through_every_step(page, [1, 1], "post-grid")
        page.click("Grid")
        zoom_through_every_step(page, [1, 1], "post")
        page.screenshot("post-16x")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([pixels_stay_hard_at_every_zoom_on_a_busy_machine]))
