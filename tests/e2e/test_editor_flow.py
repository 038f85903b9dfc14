# SPDX-License-Identifier: GPL-3.0-or-later
"""The editor's main flow in the real window, on real files and the real back end:
open a folder, choose a 4x upscale, confirm Step 1, save it, and check the disk.

Usage: test_editor_flow.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import base64
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import (check, data_folder, images_folder, program_window, read, resize_window, run,  # noqa: E402
                     wait_for_window, window_origin)
from pngs import read_png, write_png  # noqa: E402
from sprites import outlined, placed, sprite, trimmed, upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

# Native art with transparent margins of its own, and its clean 4x upscale.
NATIVE = placed(sprite(24, 20, 7), 32, 28, 4, 5)
UPSCALED = upscale(NATIVE, 4)
EXPECTED = trimmed(NATIVE)


def pixels_of_data_url(url, scratch):
    check(url.startswith("data:image/png;base64,"), f"not a PNG data URL: {url[:40]}")
    with open(scratch, "wb") as f:
        f.write(base64.b64decode(url.split(",", 1)[1]))
    return read_png(scratch)


def save_through_the_file_chooser(name):
    """Types a file name into the real GTK save dialog and accepts it."""
    dialog = wait_for_window("Save File")
    time.sleep(0.5)
    subprocess.run(["import", "-window", "root", os.path.join(OUT, "editor-file-chooser.png")], check=False)
    subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
    subprocess.run(["xdotool", "key", "--clearmodifiers", "ctrl+a"], check=True)
    subprocess.run(["xdotool", "type", "--delay", "20", name], check=True)
    subprocess.run(["xdotool", "key", "Return"], check=True)


def editor_saves_the_native_sprite(tmp):
    folder = os.path.join(tmp, "art")
    os.makedirs(folder)
    hero = os.path.join(folder, "hero_4x.png")
    write_png(hero, *UPSCALED)
    width, height, pixels = UPSCALED
    write_png(os.path.join(folder, "shifted_4x.png"), *placed(UPSCALED, width + 2, height + 2, 2, 2))
    write_png(os.path.join(folder, "native.png"), *sprite(30, 26, 3))
    original = read(hero)
    data = os.path.join(tmp, "data")
    os.makedirs(data)

    with program_window(PROGRAM, data, OUT, "editor") as page:
        page.answer_dialog("open", folder)
        page.click("Open Folder")
        page.wait_text("(3 images)")
        check(page.texts(".nav-name") == ["hero_4x.png", "native.png", "shifted_4x.png"],
              f"list {page.texts('.nav-name')}")
        page.wait("return document.querySelectorAll('img.nav-thumb').length === 3", what="three thumbnails")
        page.screenshot("folder-open")

        page.click_xpath('//button[contains(@class, "folder-nav-item") and normalize-space(.)="hero_4x.png"]')
        page.wait_text("AI Upscaled 4x")
        # The target asked for is the whole canvas; the label says what the trim leaves.
        page.wait_text("Target (32 x 28) → 24 x 20 after trim")
        step1 = page.wait("const i = document.querySelector('img[alt=Downscaled]'); return i && i.src",
                          what="the Step 1 preview")
        check(pixels_of_data_url(step1, os.path.join(tmp, "step1.png")) == EXPECTED, "Step 1 preview is not the native sprite")
        page.screenshot("step1")

        page.click("Confirm & Continue →")
        page.toggle("Color Merge")
        page.toggle("Outline")
        page.wait("return !document.querySelector('.preview-loading') && document.querySelector('img[alt=Preview]')",
                  what="the post-processing preview")
        page.screenshot("post-processing")

        # Save As through the real file chooser: a new file, the original untouched.
        copy = os.path.join(folder, "hero_4x_copy.png")
        page.click("Save As...")
        save_through_the_file_chooser("hero_4x_copy.png")
        page.wait_text("Saved!")
        check(read_png(copy) == EXPECTED, "Save As did not write the native sprite")
        check(read(hero) == original, "Save As changed the original")
        page.screenshot("saved-as")

        # Save over the image: backed up first, then the native sprite, then a version.
        page.wait("return !document.body.textContent.includes('Saved!')", what="the status to clear")
        page.click("Save")
        page.wait_text("Saved!")
        check(read_png(hero) == EXPECTED, "Save did not write the native sprite trimmed")
        check(page.texts(".badge") == ["24 x 20"], f"badge {page.texts('.badge')}")
        backup = os.path.join(folder, ".quarvel", "cache", hashlib.sha256(original).hexdigest()[:16] + "_original.png")
        check(os.path.exists(backup) and read(backup) == original, "the backup is not the original")
        with open(os.path.join(folder, ".quarvel", "state.json"), encoding="utf-8") as f:
            versions = json.load(f)["sources"]["hero_4x.png"]["versions"]
        check([v["version_type"] for v in versions] == ["original", "downscaled", "downscaled"], f"versions {versions}")
        saved = versions[-1]
        check(saved["downscale_settings"] == {"detected_scale": 4, "auto_trim": True, "pad_canvas": None}, f"{saved}")
        check(not saved["post_process_settings"]["merge_enabled"] and not saved["post_process_settings"]["outline_enabled"],
              f"{saved['post_process_settings']}")
        page.screenshot("saved")

        # With no cache folder to back up into, the save stops and the file stays.
        page.wait("return !document.body.textContent.includes('Saved!')", what="the status to clear")
        cache = os.path.join(folder, ".quarvel", "cache")
        shutil.move(cache, cache + ".aside")
        with open(cache, "w") as f:
            f.write("not a folder")
        before = read(hero)
        page.click("Save")
        page.wait_text("Error: ")
        status = page.texts(".status-message")[0]
        check(status.startswith(f"Error: Could not back up {hero}: "), f"status {status!r}")
        check(read(hero) == before, "a save without its backup changed the file")
        page.screenshot("backup-failed")



def scratch_folder(tmp, images):
    """A folder "art" of the named images, and an empty data folder for the program."""
    return images_folder(tmp, "art", images), data_folder(tmp)


def select(page, name):
    page.click_xpath(f'//button[contains(@class, "folder-nav-item") and normalize-space(.)="{name}"]')


def shown_preview(page, alt, scratch, size):
    """The pixels of a frame's image once it is shown at the given size and not loading."""
    url = page.wait("const i = document.querySelector(`img[alt=${arguments[0]}]`);"
                    "return !document.querySelector('.preview-loading') && i && i.complete &&"
                    " i.naturalWidth === arguments[1] && i.naturalHeight === arguments[2] && i.src",
                    alt, *size, what=f"the {alt} frame at {size}")
    return pixels_of_data_url(url, scratch)


def a_size_typed_for_an_image_not_upscaled_is_what_is_saved(tmp):
    # A native sprite: its edges gather on no grid, so nothing marks it as upscaled.
    folder, data = scratch_folder(tmp, {"big.png": outlined(168, 168, 5)})
    big = os.path.join(folder, "big.png")
    with program_window(PROGRAM, data, OUT, "own-size") as page:
        page.open_folder(folder)
        select(page, "big.png")
        page.wait_text("Adjust dimensions if needed, or skip to post-processing")
        check(page.texts(".badge") == ["168 x 168"], f"badge {page.texts('.badge')}")

        # A field emptied and typed into shows what was typed.
        page.click_xpath('//input[@id="size-width"]')
        page.keys("End", "BackSpace", "BackSpace", "BackSpace")
        check(page.js("return document.getElementById('size-width').value") == "", "the emptied field is not empty")
        page.keys("1", "6")
        check(page.js("return document.getElementById('size-width').value") == "16", "typed 16 shows otherwise")
        page.keys("ctrl+a", "2", "8")
        page.click_xpath('//input[@id="size-height"]')
        page.keys("ctrl+a", "2", "8")
        page.wait_text("Target (28 x 28)")
        step1 = shown_preview(page, "Downscaled", os.path.join(tmp, "s1.png"), (28, 28))
        page.screenshot("step1-28")

        page.click("Confirm & Continue →")
        check(shown_preview(page, "Preview", os.path.join(tmp, "post.png"), (28, 28)) == step1,
              "the post-processing preview differs from Step 1's")
        check(page.texts(".pane-label")[0] == "Downscaled", f"panes {page.texts('.pane-label')}")
        page.screenshot("post-processing")
        page.keys("ctrl+s")
        page.wait_text("Saved!")
        check(read_png(big) == step1, f"saved at {read_png(big)[:2]}, or not as previewed")
        with open(os.path.join(folder, ".quarvel", "state.json"), encoding="utf-8") as f:
            versions = json.load(f)["sources"]["big.png"]["versions"]
        check([v["version_type"] for v in versions] == ["original", "downscaled"], f"versions {versions}")
        page.screenshot("saved")


TARGET_LABEL = re.compile(r"Target \((\d+) x (\d+)\)(?: → (\d+) x (\d+) after trim)?$")


def label_size(page):
    """The size that Step 1's target label says is saved."""
    label = page.texts(".pane-label")[1]
    match = TARGET_LABEL.match(label)
    check(match is not None, f"target label {label!r}")
    width, height, trimmed_width, trimmed_height = match.groups()
    return (int(trimmed_width), int(trimmed_height)) if trimmed_width else (int(width), int(height))


ACTIVE = "const a = document.activeElement; return a ? (a.getAttribute('aria-label') || a.textContent || a.id) : null"


def a_native_typed_small_is_saved_at_the_size_the_label_says_and_can_go_back(tmp):
    # A native sprite with transparent margins of its own: typed as 8 x 8, the trim that
    # follows makes it smaller still.
    folder, data = scratch_folder(tmp, {"native.png": placed(sprite(12, 13, 4), 16, 16, 2, 1)})
    native = os.path.join(folder, "native.png")
    with program_window(PROGRAM, data, OUT, "native-8") as page:
        page.open_folder(folder)
        select(page, "native.png")
        page.wait_text("Adjust dimensions if needed, or skip to post-processing")
        for field in ("size-width", "size-height"):
            page.click_xpath(f'//input[@id="{field}"]')
            page.keys("ctrl+a", "8")
        page.wait_text("after trim")
        shown = label_size(page)
        check(shown != (8, 8), f"the label says {shown}: no trim")
        shown_preview(page, "Downscaled", os.path.join(tmp, "s1.png"), shown)
        page.screenshot("step1-typed")

        # Confirm: the focus moves to the next view's first control, the way back.
        page.click("Confirm & Continue →")
        page.wait("return document.querySelector('img[alt=Preview]')", what="the post-processing view")
        check(page.js(ACTIVE) == "← Edit Downscale", f"focus on {page.js(ACTIVE)!r}")
        page.wait("return document.querySelector('.badge') && document.querySelector('.badge').textContent === arguments[0]",
                  f"{shown[0]} x {shown[1]}", what="the badge to show the saved size")
        page.screenshot("post-processing")

        # The way back keeps the typed size; the focus lands on the width.
        page.keys("Return")
        page.wait_text("Step 1: Downscale")
        check(page.js(ACTIVE) == "size-width", f"focus on {page.js(ACTIVE)!r}")
        check(page.js("return [document.getElementById('size-width').value, document.getElementById('size-height').value]")
              == ["8", "8"], "the typed size was lost")
        page.wait_text("after trim")
        page.screenshot("back-in-step1")
        page.click("Confirm & Continue →")
        page.wait("return document.querySelector('img[alt=Preview]')", what="the post-processing view")
        page.keys("ctrl+s")
        page.wait_text("Saved!")
        check(read_png(native)[:2] == shown, f"saved {read_png(native)[:2]}, the label said {shown}")
        page.screenshot("saved")


def the_keyboard_reaches_every_control_and_escape_leaves_the_editor(tmp):
    folder, data = scratch_folder(tmp, {"hero_4x.png": UPSCALED})
    with program_window(PROGRAM, data, OUT, "keyboard") as page:
        page.open_folder(folder)
        select(page, "hero_4x.png")
        page.wait("return document.querySelector('img[alt=Downscaled]')", what="the Step 1 preview")
        page.click("Confirm & Continue →")
        page.wait("return document.querySelector('img[alt=Preview]')", what="the post-processing view")
        # Tab from the first control reaches the outline colour, and Enter opens its chooser.
        reached = [page.js(ACTIVE)]
        while reached[-1] != "Outline color" and len(reached) < 20:
            page.keys("Tab")
            reached.append(page.js(ACTIVE))
        check(reached[-1] == "Outline color", f"Tab went through {reached}")
        page.screenshot("colour-focused")
        page.keys("Return")
        chooser = wait_for_window("Select Color")
        subprocess.run(["import", "-window", "root", os.path.join(OUT, "keyboard-colour-chooser.png")], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", chooser], check=True)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        deadline = time.time() + 10
        while subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^Select Color$"], capture_output=True).stdout:
            check(time.time() < deadline, "the colour chooser stayed open")
            time.sleep(0.2)

        # Escape leaves the editor for the folder's list.
        page.keys("Escape")
        page.wait_text("Select an image from the left panel to edit")
        check(not page.js("return document.querySelector('.image-editor')"), "the editor is still shown")
        page.screenshot("escaped")

        # The bulk panel's outline colour is in the Tab order too.
        page.click("Bulk Process")
        page.wait_text("Apply to All")
        reached = []
        while (not reached or reached[-1] != "Outline color") and len(reached) < 20:
            page.keys("Tab")
            reached.append(page.js(ACTIVE))
        check(reached[-1] == "Outline color", f"Tab went through {reached}")
        page.screenshot("bulk-colour-focused")


def a_jpeg_is_saved_as_png_and_never_over_itself(tmp):
    folder, data = scratch_folder(tmp, {})
    png = os.path.join(tmp, "photo.png")
    write_png(png, *upscale(sprite(20, 16, 8), 4))
    photo = os.path.join(folder, "photo.jpg")
    subprocess.run(["convert", png, "-quality", "95", photo], check=True)
    original = read(photo)
    with program_window(PROGRAM, data, OUT, "jpeg") as page:
        page.open_folder(folder)
        select(page, "photo.jpg")
        page.click("Skip (Keep Original)")
        page.wait("return document.querySelector('img[alt=Preview]')", what="the post-processing preview")
        page.click("Save")
        page.wait("return document.querySelector('.status-message.error')", what="the save's error")
        status = page.texts(".status-message")[0]
        check(status == f"Error: {photo}: JPEG files are not overwritten; Save As... writes a PNG.",
              f"status {status!r}")
        colours = page.js("return ['.status-message', '.footer-actions .btn-primary'].map("
                          "s => getComputedStyle(document.querySelector(s)).color)")
        check(colours[0] == "rgb(255, 107, 107)", f"the error is drawn in {colours[0]}")
        check(read(photo) == original, "the JPEG was changed")
        page.screenshot("save-refused")

        # Escape closes the file chooser: nothing is saved.
        page.click("Save As...")
        dialog = wait_for_window("Save File")
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
        subprocess.run(["xdotool", "key", "Escape"], check=True)
        page.wait("return !document.querySelector('.footer-actions button:disabled')", what="the buttons")
        time.sleep(0.5)
        check(not subprocess.run(["xdotool", "search", "--name", "^Save File$"], capture_output=True).stdout,
              "Escape left the file chooser open")

        # The name the chooser offers is a PNG's: accepting it writes a PNG beside the JPEG.
        page.click("Save As...")
        dialog = wait_for_window("Save File")
        time.sleep(0.5)
        subprocess.run(["import", "-window", "root", os.path.join(OUT, "jpeg-file-chooser.png")], check=False)
        subprocess.run(["xdotool", "windowfocus", "--sync", dialog], check=True)
        subprocess.run(["xdotool", "key", "Return"], check=True)
        page.wait_text("Saved!")
        saved = os.path.join(folder, "photo_processed.png")
        check(read_png(saved)[:2] == (80, 64), f"saved {read_png(saved)[:2]}")
        check(read(photo) == original, "Save As changed the JPEG")
        page.screenshot("saved-as-png")


# Each frame's drawing, measured on its canvas: the shortest whole run of one colour along
# the middle row, in CSS pixels (the runs cut by the frame's edges left out).
DRAWN_RUNS = """
  return [...document.querySelectorAll('.preview-canvas canvas')].map(c => {
    const d = c.getContext('2d').getImageData(0, c.height >> 1, c.width, 1).data;
    const same = (a, b) => [0, 1, 2, 3].every(k => d[a * 4 + k] === d[b * 4 + k]);
    const runs = [];
    for (let x = 1, start = 0; x <= c.width; x++)
      if (x === c.width || !same(x, start)) { if (d[start * 4 + 3]) runs.push(x - start); start = x; }
    return Math.min(...runs.slice(1, -1)) / devicePixelRatio;
  });"""


def frames_scale(page, blocks):
    """Each frame's image as drawn: its shortest run over the image's own block size."""
    return [run / block for run, block in zip(page.js(DRAWN_RUNS), blocks)]


def the_original_frame_shows_at_most_2x_and_says_so(tmp):
    folder, data = scratch_folder(tmp, {"hero_4x.png": UPSCALED})
    width, height, _ = UPSCALED
    with program_window(PROGRAM, data, OUT, "zoom") as page:
        page.open_folder(folder)
        select(page, "hero_4x.png")
        page.wait("return document.querySelector('img[alt=Downscaled]') && !document.querySelector('.preview-loading')",
                  what="the Step 1 preview")
        # The original's blocks are 4 pixels, the downscaled image's 1; the original is
        # drawn at 2x at most, and its caption says so wherever the controls say more.
        blocks = [4, 1]
        original = "return document.querySelector('.pane-label').textContent"
        for zoom, drawn, caption in [(4, [2, 4], " · 2x"), (8, [2, 8], " · 2x"), (1, [1, 1], ""), (2, [2, 2], "")]:
            page.click(f"{zoom}x") if zoom in (1, 4, 8) else page.pointer(".preview-canvas", "click 4")
            page.wait("return document.querySelector('.zoom-label').textContent === arguments[0]", f"{zoom}x", what=f"{zoom}x")
            check(frames_scale(page, blocks) == drawn, f"at {zoom}x the frames draw {frames_scale(page, blocks)}")
            check(page.js(original) == f"Original ({width} x {height}){caption}", f"at {zoom}x: {page.js(original)}")
            if zoom == 4:
                page.screenshot("original-at-2x")
        # The wheel over either frame steps the controls' zoom: from 8 over the capped
        # frame in to 10, then out twice to 6.
        page.click("8x")
        page.pointer(".preview-canvas", "click 4")
        page.wait("return document.querySelector('.zoom-label').textContent === '10x'", what="the wheel to zoom in")
        check(frames_scale(page, blocks) == [2, 10], f"at 10x the frames draw {frames_scale(page, blocks)}")
        page.screenshot("wheel-in")
        page.pointer(".preview-canvas", "click 5", "click 5")
        page.wait("return document.querySelector('.zoom-label').textContent === '6x'", what="the wheel to zoom out")
        check(frames_scale(page, blocks) == [2, 6], f"at 6x the frames draw {frames_scale(page, blocks)}")

        page.click("Confirm & Continue →")
        page.wait("return document.querySelector('img[alt=Preview]') && !document.querySelector('.preview-loading')",
                  what="the post-processing preview")
        page.pointer(".preview-canvas", "click 5")
        page.wait("return document.querySelector('.zoom-label').textContent === '5x'", what="the wheel to zoom out")
        check(frames_scale(page, [1, 1]) == [5, 5], f"at 5x the frames draw {frames_scale(page, [1, 1])}")
        page.screenshot("post-wheel-out")


def a_broken_image_says_why_it_cannot_be_read(tmp):
    folder, data = scratch_folder(tmp, {"broken.png": UPSCALED})
    broken = os.path.join(folder, "broken.png")
    content = read(broken)
    with open(broken, "wb") as f:
        f.write(content[:len(content) // 2])
    with program_window(PROGRAM, data, OUT, "broken") as page:
        page.open_folder(folder)
        select(page, "broken.png")
        page.wait("return document.querySelector('.editor-error')", what="the editor's error")
        message = page.texts(".editor-error")[0]
        check(message.startswith(f"Could not read {broken}: the file is damaged or not an image of its kind ("), message)
        check(page.js("return document.querySelector('.editor-error').getAttribute('role')") == "alert", "not an alert")
        # No step is offered: no sizes, no Confirm; the error stands under the image's name.
        time.sleep(0.5)
        check(page.texts(".editor-title h2") == ["broken.png"], f"title {page.texts('.editor-title h2')}")
        check(page.texts(".image-editor button") == ["Close"], f"buttons {page.texts('.image-editor button')}")
        editor = page.texts(".image-editor")[0]
        check("Step 1" not in editor and "0 x 0" not in editor, f"editor shows {editor!r}")
        page.screenshot("unreadable")


# Every control of a view: the centre of each must be the control itself (nothing lies
# over it) and inside the window. The editor's controls must be so as they stand; the
# bulk panel's are brought into view as a user scrolls to them.
CONTROLS_HIT = """
  const out = [];
  for (const e of document.querySelectorAll('.image-editor button, .image-editor input, .bulk-panel button, .bulk-panel input')) {
    if (e.closest('.color-picker') && e.type === 'color') continue;  // the swatch button stands over it
    if (e.closest('.bulk-panel')) e.scrollIntoView({block: 'nearest', inline: 'nearest'});
    const r = e.getBoundingClientRect(), x = r.x + r.width / 2, y = r.y + r.height / 2;
    const hit = document.elementFromPoint(x, y);
    const inside = x >= 0 && y >= 0 && x < innerWidth && y < innerHeight;
    if (!inside || !(hit === e || e.contains(hit) || (hit && hit.control === e)))
      out.push((e.textContent || e.getAttribute('aria-label') || e.type) + ' at ' + Math.round(x) + ',' + Math.round(y) +
               ' is under ' + (hit ? hit.className || hit.tagName : 'nothing'));
  }
  return out;"""

FRAME_SIZES = "return [...document.querySelectorAll('.preview-canvas')].map(f => [f.clientWidth, f.clientHeight])"


def every_control_is_clickable_in_the_smallest_window_and_the_frames_grow(tmp):
    # An outlined sprite: the existing-outline notice makes the settings box taller.
    folder, data = scratch_folder(tmp, {"hero_4x.png": upscale(outlined(32, 28, 7), 4)})
    with program_window(PROGRAM, data, OUT, "smallest") as page:
        resize_window(1000, 700)
        check(page.js("return [innerWidth, innerHeight]") == [1000, 700], f"page {page.js('return [innerWidth, innerHeight]')}")
        page.open_folder(folder)
        select(page, "hero_4x.png")
        page.wait_text("Target (32 x 28)")
        page.wait("return document.querySelector('img[alt=Downscaled]')", what="the Step 1 preview")
        page.screenshot("step1")
        check(page.js(CONTROLS_HIT) == [], f"Step 1: {page.js(CONTROLS_HIT)}")
        small_step1 = page.js(FRAME_SIZES)
        # A check box's label is as wide as its text: a click beside it changes nothing.
        trim = "const b = document.querySelector('.checkbox-label input'); return b.checked"
        left, top = window_origin()
        label = page.rect(".checkbox-label")
        x, y = round(left + label["x"] + label["width"] + 60), round(top + label["y"] + label["height"] / 2)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
        time.sleep(0.3)
        check(page.js(trim) is True, "a click beside the label switched auto-trim off")
        page.click("Confirm & Continue →")
        page.wait("return !document.querySelector('.preview-loading') && document.querySelector('img[alt=Preview]')",
                  what="the post-processing preview")
        page.wait_text("Existing outline detected")
        page.screenshot("post-processing")
        check(page.js(CONTROLS_HIT) == [], f"post-processing: {page.js(CONTROLS_HIT)}")
        small_post = page.js(FRAME_SIZES)
        # A click on a slider's value leaves its step on.
        page.pointer(".setting-control output", "click 1")
        check(page.js("return document.querySelector('.setting input[type=checkbox]').checked") is True,
              "a click on the value switched the step off")
        # A real click on the outline thickness, which lay under the footer, moves it.
        thickness = "return document.querySelector('input[aria-label=\"Outline thickness\"]').value"
        left, top = window_origin()
        slider = page.rect('input[aria-label="Outline thickness"]')
        x, y = round(left + slider["x"] + slider["width"] - 3), round(top + slider["y"] + slider["height"] / 2)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y), "click", "1"], check=True)
        page.wait(f"{thickness} === '5'", what="the thickness slider to take the click")
        # A real click on the zoom row changes the zoom of both frames.
        page.pointer(".zoom-controls button:nth-of-type(1)", "click 1")
        page.wait("return document.querySelector('.zoom-label').textContent === '1x'", what="the zoom to change to 1x")
        page.screenshot("zoomed-out")

        # In a large window the frames grow with it, and the controls stay where they work.
        resize_window(1920, 1080)
        page.wait("return innerWidth === 1920 && innerHeight === 1080", what="the page to take the window's size")
        page.screenshot("post-processing-large")
        check(page.js(CONTROLS_HIT) == [], f"post-processing, large: {page.js(CONTROLS_HIT)}")
        large_post = page.js(FRAME_SIZES)
        check(all(w > 1.8 * sw and h > 1.8 * sh for (w, h), (sw, sh) in zip(large_post, small_post)),
              f"post-processing frames {small_post} at 1000 x 700, {large_post} at 1920 x 1080")
        page.click("← Edit Downscale")
        page.wait_text("Step 1: Downscale")
        page.screenshot("step1-large")
        check(page.js(CONTROLS_HIT) == [], f"Step 1, large: {page.js(CONTROLS_HIT)}")
        large_step1 = page.js(FRAME_SIZES)
        check(all(w > 1.8 * sw and h > 1.8 * sh for (w, h), (sw, sh) in zip(large_step1, small_step1)),
              f"Step 1 frames {small_step1} at 1000 x 700, {large_step1} at 1920 x 1080")

        resize_window(1000, 700)
        page.wait("return innerWidth === 1000", what="the page to take the window's size")
        page.click("Bulk Process")
        page.wait_text("Apply to All")
        page.screenshot("bulk")
        check(page.js(CONTROLS_HIT) == [], f"bulk panel: {page.js(CONTROLS_HIT)}")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([editor_saves_the_native_sprite, a_size_typed_for_an_image_not_upscaled_is_what_is_saved,
                  a_native_typed_small_is_saved_at_the_size_the_label_says_and_can_go_back,
                  the_keyboard_reaches_every_control_and_escape_leaves_the_editor,
                  a_jpeg_is_saved_as_png_and_never_over_itself, the_original_frame_shows_at_most_2x_and_says_so,
                  a_broken_image_says_why_it_cannot_be_read,
                  every_control_is_clickable_in_the_smallest_window_and_the_frames_grow]))
