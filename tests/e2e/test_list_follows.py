# SPDX-License-Identifier: GPL-3.0-or-later
"""The folder's list and its bulk run in the real window, on real files and the real
back end: a run leaves the images that no step applies to byte for byte as they were,
writes a JPEG's result as a PNG beside it that a revert removes, and gives the focus
to its Revert All; the list follows files deleted and written outside the program and a
Save As; long names keep their end in view; the list's keys and its width; and the
window is dark from its first frame.

Usage: test_list_follows.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import os
import shutil
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, data_folder, images_folder, program_window, read, run, window_ids  # noqa: E402
from pngs import read_png, write_png  # noqa: E402
from sprites import placed, sprite, upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

ENTRIES = "[...document.querySelectorAll('.folder-nav-item')].map(e => e.getAttribute('aria-label'))"
FOCUSED_NAME = ("document.activeElement && document.activeElement.classList.contains('folder-nav-item') &&"
                " document.activeElement.getAttribute('aria-label')")
FOCUSED = f"return {FOCUSED_NAME}"


def listed(page):
    return page.js(f"return {ENTRIES}")


def wait_listed(page, names, what):
    page.wait(f"return JSON.stringify({ENTRIES}) === JSON.stringify(arguments[0])", names, what=what)


def jpeg(tmp, path, image):
    png = os.path.join(tmp, "for-jpeg.png")
    write_png(png, *image)
    subprocess.run(["convert", png, "-quality", "95", path], check=True)


def sheet():
    """A 128 x 32 sheet of four native 20 x 20 frames, each on a clear margin."""
    width, height, out = 128, 32, bytearray(128 * 32 * 4)
    for frame in range(4):
        _, _, art = sprite(20, 20, 40 + frame)
        for y in range(20):
            start = ((6 + y) * width + frame * 32 + 6) * 4
            out[start:start + 80] = art[y * 80:(y + 1) * 80]
    return width, height, bytes(out)


def untick_all_but_downscale(page):
    page.toggle("Downscale (auto-detect per image)")
    for step in ("Alpha Normalize", "Color Merge", "Outline"):
        page.toggle(step)


def natives_stay_as_they_were_and_a_jpeg_gets_a_png_that_revert_removes(tmp):
    images = {
        "native_a.png": placed(sprite(12, 13, 1), 16, 16, 2, 1),
        "native_b.png": placed(sprite(11, 8, 2), 16, 16, 3, 4),
        "sheet.png": sheet(),
        "up4.png": upscale(sprite(16, 12, 3), 4),
    }
    folder = images_folder(tmp, "mixed", images)
    jpeg(tmp, os.path.join(folder, "photo.jpg"), upscale(sprite(16, 12, 4), 4))
    jpeg(tmp, os.path.join(folder, "taken.jpg"), upscale(sprite(16, 12, 5), 4))
    write_png(os.path.join(folder, "taken.png"), *sprite(8, 8, 6))
    originals = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
    with program_window(PROGRAM, data_folder(tmp), OUT, "bulk-files") as page:
        page.open_folder(folder)
        page.wait_text("(7 images)")
        page.click("Bulk Process")
        untick_all_but_downscale(page)
        page.wait_text("Non-AI images are skipped.")
        page.screenshot("downscale-only")
        page.click("Apply to All")
        page.wait("return document.querySelector('.bulk-panel-result')", timeout=120, what="the result")
        message = page.texts(".bulk-result-message")[0]
        check(message == "Done — 2 processed, 1 failed; 1 written as PNG beside the original; 4 skipped, left as they were",
              f"result {message!r}")
        # The list shows the new PNG; the result's Revert All, the next thing to want, has the focus.
        wait_listed(page, ["native_a.png", "native_b.png", "photo.jpg", "photo.png", "sheet.png", "taken.jpg",
                           "taken.png", "up4.png"], "the new PNG in the list")
        page.wait("const a = document.activeElement; return a && a.classList.contains('btn-revert')"
                  " && a.closest('.bulk-result-actions') !== null", what="the focus on the result's Revert All")
        page.click("Show errors (1)")
        errors = page.texts(".bulk-error-list li")
        check(errors == [f"taken.jpg: IO error: {folder}/taken.png already exists: the result goes to a new PNG of that "
                         "name beside the original, and no file is replaced"], f"errors {errors}")
        # The list's entries are drawn, the focus elsewhere.
        check(page.js("return document.querySelector('.folder-nav-item').checkVisibility({contentVisibilityAuto: true})"),
              "the list is not drawn once the focus left it")
        page.screenshot("result")

        for name in ("native_a.png", "native_b.png", "sheet.png", "photo.jpg", "taken.jpg", "taken.png"):
            check(read(os.path.join(folder, name)) == originals[name], f"{name} was rewritten")
        check(read_png(os.path.join(folder, "up4.png"))[:2] == (16, 12), "up4.png not downscaled")
        check(read_png(os.path.join(folder, "photo.png"))[:2] == (16, 12), "photo.png is not the native sprite")

        page.click("Revert All")
        page.wait_text("Reverted 2 images to originals")
        wait_listed(page, ["native_a.png", "native_b.png", "photo.jpg", "sheet.png", "taken.jpg", "taken.png", "up4.png"],
                    "the list without the PNG")
        page.screenshot("reverted")
    for name, content in originals.items():
        check(read(os.path.join(folder, name)) == content, f"{name} differs from its original after the revert")
    check(sorted(os.listdir(folder)) == sorted([*originals, ".quarvel"]), f"folder {sorted(os.listdir(folder))}")


def the_list_follows_the_folder(tmp):
    folder = images_folder(tmp, "live", {name: sprite(8, 8, i) for i, name in enumerate(["a.png", "b.png", "c.png"])})
    os.makedirs(os.path.join(folder, "sub"))
    with program_window(PROGRAM, data_folder(tmp), OUT, "follows") as page:
        page.open_folder(folder)
        wait_listed(page, ["a.png", "b.png", "c.png"], "the list")
        page.click_xpath('//button[contains(@class, "folder-nav-item") and @aria-label="a.png"]')
        page.wait_text("Skip (Keep Original)")

        os.remove(os.path.join(folder, "b.png"))
        write_png(os.path.join(folder, "d.png"), *sprite(8, 8, 9))
        wait_listed(page, ["a.png", "c.png", "d.png"], "the deleted file gone and the new one in")
        page.wait_text("(3 images)")
        check(page.texts(".editor-header h2") == ["a.png"], "the open image was closed")
        page.screenshot("deleted-and-new")

        # Save As into the folder shows its file at once.
        page.click("Skip (Keep Original)")
        page.wait("return document.querySelector('img[alt=Preview]')", what="the post-processing preview")
        page.answer_dialog("save", os.path.join(folder, "a_copy.png"))
        page.click("Save As...")
        started = time.time()
        wait_listed(page, ["a_copy.png", "a.png", "c.png", "d.png"], "the saved copy in the list")
        shown_after = time.time() - started
        check(shown_after < 2, f"the copy showed after {shown_after:.1f} s")
        print(f"the saved copy showed in the list {shown_after * 1000:.0f} ms after Save As was pressed", flush=True)
        page.screenshot("saved-as")

        # With subfolders, files there come and go too.
        page.toggle("Include subfolders")
        wait_listed(page, ["a_copy.png", "a.png", "c.png", "d.png"], "the list with subfolders")
        write_png(os.path.join(folder, "sub", "e.png"), *sprite(8, 8, 10))
        wait_listed(page, ["a_copy.png", "a.png", "c.png", "d.png", "sub/e.png"], "the subfolder's new file")
        os.makedirs(os.path.join(folder, "sub", "deeper"))
        time.sleep(0.5)
        write_png(os.path.join(folder, "sub", "deeper", "f.png"), *sprite(8, 8, 11))
        wait_listed(page, ["a_copy.png", "a.png", "c.png", "d.png", "sub/deeper/f.png", "sub/e.png"],
                    "a file in a new folder")
        shutil.rmtree(os.path.join(folder, "sub"))
        wait_listed(page, ["a_copy.png", "a.png", "c.png", "d.png"], "the removed subfolder's files gone")
        page.screenshot("subfolders")


# Whether the name's head is cut while its tail is whole inside its entry.
NAME_SHOWN = """
  const entry = [...document.querySelectorAll('.folder-nav-item')].find(e => e.getAttribute('aria-label') === arguments[0]);
  const head = entry.querySelector('.nav-name-head'), tail = entry.querySelector('.nav-name-tail');
  const box = entry.getBoundingClientRect(), t = tail.getBoundingClientRect();
  return {cut: head.scrollWidth > head.clientWidth, tail: tail.textContent, tailInside: t.right <= box.right + 0.5,
          title: entry.title, width: document.querySelector('.folder-nav').getBoundingClientRect().width};"""


def names_keys_and_the_list_width(tmp):
    names = [f"crawl_main_0384_{i:02d}.png" for i in range(30)] + ["crawl_main_0384_05.jpg"]
    folder = images_folder(tmp, "names", {name: sprite(8, 8, i) for i, name in enumerate(names) if name.endswith(".png")})
    jpeg(tmp, os.path.join(folder, "crawl_main_0384_05.jpg"), upscale(sprite(8, 8, 5), 4))
    with program_window(PROGRAM, data_folder(tmp), OUT, "names") as page:
        page.open_folder(folder)
        page.wait_text("(31 images)")
        for name in ("crawl_main_0384_05.jpg", "crawl_main_0384_05.png"):
            shown = page.js(NAME_SHOWN, name)
            check(shown["cut"] and shown["tailInside"] and shown["tail"] == name[-10:] and shown["title"] == name,
                  f"{name} shown as {shown}")
        page.screenshot("names")

        # The keys move the selection, the focus and the view.
        page.click_xpath('//button[contains(@class, "folder-nav-item") and @aria-label="crawl_main_0384_00.png"]')
        page.wait(FOCUSED, what="the focus on the first entry")
        page.keys("End")
        page.wait(f"return ({FOCUSED_NAME}) === 'crawl_main_0384_29.png'", what="the focus on the last entry")
        page.wait("return document.querySelector('.editor-header h2').textContent === 'crawl_main_0384_29.png'",
                  what="the last image open")
        page.screenshot("end")
        moves = []
        for key in ("Home", "Page_Down", "Page_Down", "Page_Up", "Down"):
            page.keys(key)
            time.sleep(0.3)
            moves.append(page.js(FOCUSED))
        check(moves[0] == "crawl_main_0384_00.png", f"Home went to {moves[0]}")
        down = [names.index(m) if m in names else None for m in moves]
        check(down[1] > 2 and down[2] > down[1] and down[3] == down[1] and down[4] == down[3] + 1, f"moves {moves}")
        check(page.texts(".folder-nav-item[aria-current='true']") == [page.texts(".folder-nav-item:focus")[0]],
              "the selection does not follow the focus")

        # Ctrl+A selects nothing outside a text field.
        page.keys("ctrl+a")
        check(page.js("return String(window.getSelection())") == "", "Ctrl+A selected the page's text")

        # The splitter: dragged with the pointer, and moved with the keys.
        before = page.js(NAME_SHOWN, "crawl_main_0384_05.jpg")["width"]
        x, y = page.screen_point(".list-splitter")
        for step in (["mousemove", str(x), str(y)], ["mousedown", "1"], ["mousemove", str(x + 60), str(y)],
                     ["mousemove", str(x + 150), str(y)], ["mouseup", "1"]):
            subprocess.run(["xdotool", *step], check=True)
            time.sleep(0.2)
        wider = page.js(NAME_SHOWN, "crawl_main_0384_05.jpg")
        check(abs(wider["width"] - (before + 150)) <= 2 and not wider["cut"], f"dragged from {before} to {wider}")
        page.screenshot("wider")
        page.js("document.querySelector('.list-splitter').focus(); return true")
        page.keys("Left", "Left")
        narrower = page.js(NAME_SHOWN, "crawl_main_0384_05.jpg")["width"]
        check(abs(narrower - (wider["width"] - 32)) <= 1, f"keys moved the splitter to {narrower}")


# The colour of the middle of the screen, where the window lies, as a list of (r, g, b).
def screen_middle():
    out = subprocess.run(["import", "-window", "root", "-crop", "40x40+680+480", "-depth", "8", "rgb:-"],
                         capture_output=True, check=False).stdout
    return [tuple(out[i:i + 3]) for i in range(0, len(out) - 2, 3)]


def the_window_is_dark_from_its_first_frame(tmp):
    frames, stop = [], threading.Event()

    def watch():
        while not stop.is_set():
            if window_ids("Quarvel"):
                frames.append(screen_middle())
            time.sleep(0.05)

    watcher = threading.Thread(target=watch)
    watcher.start()
    try:
        with program_window(PROGRAM, data_folder(tmp), OUT, "start") as page:
            page.wait_text("No Workspace Open")
            time.sleep(0.5)
            page.screenshot("start")
    finally:
        stop.set()
        watcher.join()
    check(len(frames) >= 3, f"only {len(frames)} frames seen")
    print(f"{len(frames)} frames of the window looked at, from its first until the start screen had shown for half a second", flush=True)
    light = [i for i, frame in enumerate(frames) if any(sum(p) > 3 * 150 for p in frame)]
    check(not light, f"{len(light)} of {len(frames)} frames show a light area, the first {light[:1]}: {frames[light[0]][:3] if light else ''}")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([natives_stay_as_they_were_and_a_jpeg_gets_a_png_that_revert_removes, the_list_follows_the_folder,
                  names_keys_and_the_list_width, the_window_is_dark_from_its_first_frame]))
