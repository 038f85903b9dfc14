# SPDX-License-Identifier: GPL-3.0-or-later
"""How the page looks and holds still in the real window, on real files and the real
back end: a long file name leaves the editor's Close and badge in view at every window
size; the small buttons and check boxes are dark; the list grows with the window; a
native only trimmed says so; switching a step off moves nothing; the bulk result lists
the PNGs it wrote and the files it skipped; rows scrolled back show their thumbnails
at once.

Usage: test_view_look.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, data_folder, images_folder, program_window, read, resize_window, run  # noqa: E402
from pngs import read_png, write_png  # noqa: E402
from sprites import placed, sprite, upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

LONG_NAME = "a_very_long_sprite_name_from_an_export_that_never_ends_" * 3 + "walk_cycle_final_v2_4x.png"
# Native art with transparent margins of its own: not upscaled, so Step 1 only trims it.
NATIVE = placed(sprite(24, 20, 7), 32, 28, 4, 5)

# The editor header's parts against the window: each box's left and right edges.
HEADER = """
  const box = s => { const r = document.querySelector(s).getBoundingClientRect(); return [r.left, r.right]; };
  return {width: innerWidth, close: box('.editor-header .btn-close'), badge: box('.editor-title .badge'),
          title: box('.editor-title h2'), tail: box('.editor-title-name-tail'),
          tooltip: document.querySelector('.editor-title h2').title,
          text: document.querySelector('.editor-title h2').textContent};"""

# The boxes of the post-processing view's parts: they stay put when a step is switched.
LAYOUT = """
  return [...document.querySelectorAll('.preview-canvas, .settings-panel, .setting, .zoom-controls, .editor-footer')]
    .map(e => { const r = e.getBoundingClientRect(); return [e.className, r.x, r.y, r.width, r.height]; });"""


def colour_at(shot, box, left=None, top=None):
    """The screenshot's colour at the centre of a box of the page, or `left` and `top`
    pixels inside its edges (beside a button's text, above a check box's tick)."""
    width, _, pixels = read_png(shot)
    x = round(box["x"] + (box["width"] / 2 if left is None else left))
    y = round(box["y"] + (box["height"] / 2 if top is None else top))
    return tuple(pixels[(y * width + x) * 4:(y * width + x) * 4 + 3])


def a_long_name_keeps_close_and_the_badge_in_view_and_the_look_is_dark(tmp):
    folder = images_folder(tmp, "art", {LONG_NAME: upscale(sprite(32, 28, 3), 4), "native.png": NATIVE})
    with program_window(PROGRAM, data_folder(tmp), OUT, "look") as page:
        resize_window(1000, 700)
        page.open_folder(folder)
        page.click_xpath(f'//button[contains(@class, "folder-nav-item") and @aria-label="{LONG_NAME}"]')
        page.wait_text("AI Upscaled 4x")
        for width, height, list_width in [(1000, 700, 200), (1200, 800, 200), (1920, 1080, 307)]:
            resize_window(width, height)
            page.wait("return innerWidth === arguments[0]", width, what=f"the page at {width} px")
            header = page.js(HEADER)
            shot = page.screenshot(f"long-name-{width}")
            check(header["tooltip"] == LONG_NAME and header["text"] == LONG_NAME, f"title {header}")
            close, badge, title, tail = header["close"], header["badge"], header["title"], header["tail"]
            check(close[1] <= width and badge[1] <= close[0] and title[1] <= badge[0] and tail[1] <= title[1] + 1,
                  f"at {width} px: {header}")
            check(badge[1] - badge[0] > 60, f"the badge squeezed at {width} px: {header}")
            check(round(page.rect(".folder-nav")["width"]) == list_width, f"list at {width} px: {page.rect('.folder-nav')}")
        # The folder bar's small buttons and check box are dark, on the screen itself.
        for selector, inset in ((".workspace-path-bar .btn-small:last-child", 4), (".workspace-subfolders input", None)):
            r, g, b = colour_at(shot, page.rect(selector), inset)
            check(r + g + b < 3 * 90, f"{selector} drawn {(r, g, b)}")
        page.toggle("Include subfolders")
        page.wait_text("(2 images)")
        shot = page.screenshot("subfolders-checked")
        # Beside its tick, the checked box is the accent.
        drawn = colour_at(shot, page.rect(".workspace-subfolders input"), 3, 2)
        check(all(abs(a - b) < 24 for a, b in zip(drawn, (102, 126, 234))), f"checked box drawn {drawn}")


def a_trimmed_native_says_so_and_switching_a_step_off_moves_nothing(tmp):
    folder = images_folder(tmp, "art", {"native.png": NATIVE})
    with program_window(PROGRAM, data_folder(tmp), OUT, "still") as page:
        resize_window(1000, 700)
        page.open_folder(folder)
        page.click_xpath('//button[contains(@class, "folder-nav-item") and @aria-label="native.png"]')
        page.wait_text("Target (32 x 28) → 24 x 20 after trim")
        page.click("Confirm & Continue →")
        page.wait("return !document.querySelector('.preview-loading') && document.querySelector('img[alt=Preview]')",
                  what="the post-processing preview")
        check(page.texts(".pane-label") == ["Trimmed", "Preview"], f"captions {page.texts('.pane-label')}")
        before = page.js(LAYOUT)
        page.screenshot("outline-on")
        for step in ("Outline", "Color Merge"):
            page.toggle(step)
            page.session.run("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
            after = page.js(LAYOUT)
            check(after == before, f"switching {step} off moved {[(a, b) for a, b in zip(before, after) if a != b]}")
        page.screenshot("outline-and-merge-off")


def bulk_lists_the_pngs_it_wrote_and_the_files_it_skipped(tmp):
    folder = images_folder(tmp, "art", {"native.png": sprite(30, 26, 3), "photo_4x.png": upscale(sprite(20, 16, 5), 4)})
    photo = os.path.join(folder, "photo_4x.jpg")
    subprocess.run(["convert", os.path.join(folder, "photo_4x.png"), "-quality", "95", photo], check=True)
    os.remove(os.path.join(folder, "photo_4x.png"))
    native = read(os.path.join(folder, "native.png"))
    with program_window(PROGRAM, data_folder(tmp), OUT, "bulk-lists") as page:
        page.open_folder(folder)
        page.click("Bulk Process")
        for step in ("Downscale", "Alpha Normalize", "Color Merge", "Outline"):
            page.toggle(step)
        page.click("Apply to All")
        page.wait_text("Done")
        text = page.js("return document.querySelector('.bulk-result-message').textContent")
        check("1 written as PNG beside the original" in text and "1 skipped" in text, f"result {text}")
        page.click("Show PNGs written (1)")
        page.click("Show skipped files (1)")
        lists = page.js("return [...document.querySelectorAll('.bulk-file-list')].map(l => [l.getAttribute('aria-label'),"
                        " [...l.querySelectorAll('li')].map(li => li.textContent)])")
        check(lists == [["PNGs written", ["photo_4x.jpg → photo_4x.png"]], ["skipped files", ["native.png"]]], f"lists {lists}")
        check(read_png(os.path.join(folder, "photo_4x.png"))[:2] == (20, 16), "the PNG beside the JPEG is not native")
        check(read(os.path.join(folder, "native.png")) == native, "the skipped native changed")
        page.screenshot("bulk-lists")


# The rows in the list's view, a moment after the list is scrolled to `arguments[0]`:
# [rows in view, rows whose thumbnail is loaded and drawable].
SHOWN_AFTER_SCROLL = """
  const list = document.querySelector('.folder-nav-list'), box = list.getBoundingClientRect();
  list.scrollTop = arguments[0];
  const count = () => {
    const items = [...list.querySelectorAll('.folder-nav-item')].filter(item => {
      const r = item.getBoundingClientRect();
      return r.bottom > box.top && r.top < box.bottom;
    });
    const shown = items.filter(item => { const i = item.querySelector('img.nav-thumb'); return i && i.complete && i.naturalWidth > 0; });
    return [items.length, shown.length];
  };
  setTimeout(() => done(count()), arguments[1]);"""


def rows_scrolled_back_show_their_thumbnails_at_once(tmp):
    folder = os.path.join(tmp, "sprites")
    os.makedirs(folder)
    for i in range(240):
        write_png(os.path.join(folder, f"sprite_{i:03d}.png"), *upscale(sprite(32, 32, i), 4), level=1)
    with program_window(PROGRAM, data_folder(tmp), OUT, "scroll-back") as page:
        resize_window(1000, 700)
        page.open_folder(folder)
        view = page.js("return document.querySelector('.folder-nav-list').clientHeight")
        # Read page by page, each shown whole once the list is still.
        for step in range(5):
            for _ in range(100):
                rows = page.session.run(SHOWN_AFTER_SCROLL, step * view, 300)
                if rows[0] > 0 and rows[0] == rows[1]:
                    break
            check(rows[0] > 0 and rows[0] == rows[1], f"page {step} never showed its thumbnails: {rows}")
        # Scrolled back quickly, as a wheel does, each view shows its thumbnails within 100 ms.
        back = [page.session.run(SHOWN_AFTER_SCROLL, step * view - view // 3, 100) for step in range(4, 0, -1)]
        page.screenshot("scrolled-back")
        check(all(inView > 0 and inView == shown for inView, shown in back), f"scrolled back: {back}")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([a_long_name_keeps_close_and_the_badge_in_view_and_the_look_is_dark,
                  a_trimmed_native_says_so_and_switching_a_step_off_moves_nothing,
                  bulk_lists_the_pngs_it_wrote_and_the_files_it_skipped,
                  rows_scrolled_back_show_their_thumbnails_at_once]))
