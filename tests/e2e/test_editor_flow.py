"""The editor's main flow in the real window, on real files and the real back end:
open a folder, choose a 4x upscale, confirm Step 1, save it, and check the disk.

Usage: test_editor_flow.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import base64
import hashlib
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, program_window, read, run, wait_for_window  # noqa: E402
from pngs import read_png, write_png  # noqa: E402
from sprites import placed, sprite, trimmed, upscale  # noqa: E402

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
        page.wait_text("Target (32 x 28)")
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
        check(status.startswith("Error: IO error: "), f"status {status!r}")
        check(read(hero) == before, "a save without its backup changed the file")
        page.screenshot("backup-failed")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([editor_saves_the_native_sprite]))
