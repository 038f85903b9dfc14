# SPDX-License-Identifier: GPL-3.0-or-later
"""The image list of a big folder in the real window: only the rows near the view are in
the page, each telling its place in the whole list; scrolled end to end, every entry's
thumbnail is drawn once it comes into view; a file that goes or comes is in the list at
once; after a bulk run only the files the run rewrote are read again, and the list shows
the files as they now are; the keys reach the end of the list and back, and the open
image's row comes into view.

Usage: test_folder_list.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import base64
import math
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import ELEMENT, check, program_window, read, run  # noqa: E402
from pngs import read_png, write_png  # noqa: E402
from sprites import placed, sprite, upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]
COUNT = 500
PLACEHOLDER = (15, 15, 26)  # the wells' colour, #0f0f1a
PREVIEW = 64  # the side of the square a file's thumbnail is sampled down to fit

# Notes the path of every file the page reads as a data URL: thumbnails and editor images.
COUNT_READS = """
  const fs = window.quarvelTest.fs;
  window.__reads = [];
  for (const name of ['readFile', 'readFileBase64']) {
    const read = fs[name];
    fs[name] = path => { window.__reads.push(path); return read(path); };
  }
  return true;"""

# Waits until the entries in the list's view have their thumbnails loaded and decoded,
# then gives them with their thumbnails' boxes inside the list.
IN_VIEW_DECODED = """
  const list = document.querySelector('.folder-nav-list'), box = list.getBoundingClientRect();
  const inView = () => [...list.querySelectorAll('.folder-nav-item')].filter(item => {
    const r = item.getBoundingClientRect();
    return r.bottom > box.top && r.top < box.bottom;
  });
  const loaded = img => img && img.complete && img.naturalWidth > 0;
  const check = () => {
    const items = inView(), imgs = items.map(item => item.querySelector('img.nav-thumb'));
    if (!imgs.every(loaded)) { requestAnimationFrame(check); return; }
    Promise.all(imgs.map(img => img.decode())).then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(
      items.map((item, i) => {
        const r = item.getBoundingClientRect(), t = imgs[i].getBoundingClientRect();
        return {name: item.textContent, left: t.left - box.left, top: t.top - box.top, width: t.width,
                height: t.height, whole: r.top >= box.top && r.bottom <= box.bottom};
      })))), e => done(String(e)));
  };
  check();"""

# The list's rows in the page, after `arguments[0]` (a scroll offset, or null for where the
# list is) and two frames: [place in the list, size of the list, name] each.
ROWS = """
  const list = document.querySelector('.folder-nav-list');
  if (arguments[0] !== null) list.scrollTop = arguments[0];
  requestAnimationFrame(() => requestAnimationFrame(() => done([...list.querySelectorAll('.folder-nav-row')].map(row =>
    [Number(row.getAttribute('aria-posinset')), Number(row.getAttribute('aria-setsize')),
     row.querySelector('.folder-nav-item').getAttribute('aria-label')]))));"""

# Where the row of the named entry lies against the list's view.
ROW_IN_VIEW = """
  const list = document.querySelector('.folder-nav-list'), box = list.getBoundingClientRect();
  const entry = [...list.querySelectorAll('.folder-nav-item')].find(e => e.getAttribute('aria-label') === arguments[0]);
  if (!entry) return null;
  const r = entry.getBoundingClientRect();
  return {whole: r.top >= box.top && r.bottom <= box.bottom, focused: document.activeElement === entry,
          current: entry.getAttribute('aria-current') === 'true', scrollTop: list.scrollTop};"""

# At most this many rows are in the page at once, however long the list.
MOST_ROWS = 80


def rows_fit(page, names, at):
    """The rows in the page at scroll offset `at` (None: where the list is) are the entries
    of `names` at their places, as many as the list is long, and few."""
    rows = page.session.run(ROWS, at)
    check(0 < len(rows) <= MOST_ROWS, f"{len(rows)} rows in the page")
    wrong = [row for row in rows if row[1] != len(names) or not 1 <= row[0] <= len(names) or names[row[0] - 1] != row[2]]
    check(not wrong, f"rows not at their places in a list of {len(names)}: {wrong[:5]}")
    return rows


# Clicks "Cancel" once the run has rewritten `arguments[0]` files, and notes the files
# its events name "done".
CANCEL_PART_WAY = """
  const qv = window.quarvelTest, after = arguments[0];
  window.__done = [];
  qv.listen('batch-progress', e => {
    if (e.payload.status !== 'done') return;
    window.__done.push(e.payload.current_file);
    if (window.__done.length === after)
      [...document.querySelectorAll('.bulk-panel-progress button')].find(b => b.textContent === 'Cancel').click();
  }).then(() => { window.__cancelReady = true; });
  return true;"""

# The image each named entry's thumbnail draws, as a data URL.
IN_VIEW_SOURCES = """
  const entries = [...document.querySelectorAll('.folder-nav-item')];
  const bytesOf = name => fetch(entries.find(b => b.textContent === name).querySelector('img.nav-thumb').src)
    .then(r => r.blob())
    .then(blob => new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve([name, reader.result]);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    }));
  Promise.all(arguments[0].map(e => bytesOf(e.name))).then(pairs => done(Object.fromEntries(pairs)), e => done(String(e)));"""


def list_screenshot(page):
    """The list as drawn on the screen: (width, height, RGBA bytes)."""
    element = page.session.cmd("POST", "/element", {"using": "css selector", "value": ".folder-nav-list"})[ELEMENT]
    png = base64.b64decode(page.session.cmd("GET", f"/element/{element}/screenshot"))
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(png)
        f.flush()
        return read_png(f.name)


def drawn_share(shot, entry):
    """The share of the thumbnail box's pixels that are not the empty well."""
    width, _, pixels = shot
    xs = range(int(entry["left"]) + 4, int(entry["left"] + entry["width"]) - 4)
    ys = range(int(entry["top"]) + 4, int(entry["top"] + entry["height"]) - 4)
    drawn = sum(1 for y in ys for x in xs
                if sum(abs(pixels[(y * width + x) * 4 + c] - PLACEHOLDER[c]) for c in range(3)) > 30)
    return drawn / max(1, len(xs) * len(ys))


def fits_preview(path):
    """Whether the file is small enough to be its own thumbnail."""
    width, height, _ = read_png(path)
    return width <= PREVIEW and height <= PREVIEW


def preview_of(path):
    """The file sampled down to fit the thumbnail square, at the centre of each pixel's area."""
    width, height, pixels = read_png(path)
    scale = PREVIEW / max(width, height)
    w, h = max(1, math.floor(width * scale + 0.5)), max(1, math.floor(height * scale + 0.5))  # as JavaScript rounds
    out = bytearray()
    for y in range(h):
        sy = math.floor(((y + 0.5) * height) / h)
        for x in range(w):
            sx = math.floor(((x + 0.5) * width) / w)
            out += pixels[(sy * width + sx) * 4:(sy * width + sx) * 4 + 4]
    return w, h, bytes(out)


def png_of(data_url):
    """(width, height, RGBA bytes) of a PNG data URL."""
    with tempfile.NamedTemporaryFile(suffix=".png") as f:
        f.write(base64.b64decode(data_url.split(",", 1)[1]))
        f.flush()
        return read_png(f.name)


def same_pixels(a, b):
    """Same size, same alpha, and the same colour where the pixel is opaque."""
    if a[:2] != b[:2]:
        return False
    return all(a[2][i + 3] == b[2][i + 3] and (b[2][i + 3] != 255 or a[2][i:i + 3] == b[2][i:i + 3])
               for i in range(0, len(b[2]), 4))


def sprite_file(path, seed):
    # A margin of transparent pixels, so that the run draws an outline and changes the file.
    art = upscale(sprite(32, 32, seed), 4)
    write_png(path, *placed(art, 136, 136, 4, 4))


def scroll_end_to_end_then_bulk_run_rereads_only_rewritten_files(tmp):
    folder = os.path.join(tmp, "sprites")
    os.makedirs(folder)
    for i in range(COUNT):
        sprite_file(os.path.join(folder, f"sprite_{i:03d}.png"), i)
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    with program_window(PROGRAM, data, OUT, "folder-list") as page:
        page.js(COUNT_READS)
        page.answer_dialog("open", folder)
        page.click("Open Folder")
        page.wait_text(f"({COUNT} images)")
        page.screenshot("loading")
        page.wait("return !document.querySelector('.loading-dots')", timeout=120, what="every thumbnail read")
        reads = page.js("return window.__reads")
        check(sorted(reads) == [os.path.join(folder, f"sprite_{i:03d}.png") for i in range(COUNT)], "each file read once")
        names = [f"sprite_{i:03d}.png" for i in range(COUNT)]

        # A view at a time, end to end: the rows in the page are the entries at their
        # places, and what comes into view is drawn.
        seen, view = set(), 0
        while True:
            rows_fit(page, names, None)
            in_view = page.session.run(IN_VIEW_DECODED)
            check(isinstance(in_view, list), f"view {view}: {in_view}")
            for attempt in range(10):
                shot = list_screenshot(page)
                blank = [e["name"] for e in in_view if e["whole"] and drawn_share(shot, e) < 0.5]
                if not blank:
                    break
                time.sleep(0.3)
            check(not blank, f"view {view}: thumbnails not drawn: {blank}")
            seen.update(e["name"] for e in in_view if e["whole"])
            if view in (0, 5):
                page.screenshot(f"scrolled-{view}")
            # Views overlap by more than an entry, so every entry is once wholly in view.
            if page.js("const l = document.querySelector('.folder-nav-list');"
                       "if (l.scrollTop + l.clientHeight >= l.scrollHeight) return true;"
                       "l.scrollTop += l.clientHeight - 60; return false"):
                break
            view += 1
        page.screenshot("scrolled-end")
        check(seen == set(names), f"{COUNT - len(seen)} thumbnails never seen drawn whole")

        # A run cancelled part way, after a file went and another came, which the list
        # follows at once.
        os.remove(os.path.join(folder, f"sprite_{COUNT - 1:03d}.png"))
        sprite_file(os.path.join(folder, "new_sprite.png"), COUNT)
        before = {name: read(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".png")}
        page.wait("return document.querySelector('.folder-nav-row').getAttribute('aria-setsize') === String(arguments[0])"
                  " && [...document.querySelectorAll('.folder-nav-item')].some(e => e.getAttribute('aria-label') === arguments[1])"
                  " && !document.querySelector('.loading-dots')",
                  len(before), f"sprite_{COUNT - 2:03d}.png", what="the list following the folder")
        page.wait("return document.querySelector('.folder-nav-list').scrollTop === 0"
                  " || (document.querySelector('.folder-nav-list').scrollTop = 0, false)", what="the list's top")
        page.wait("return [...document.querySelectorAll('.folder-nav-item')].some(e => e.getAttribute('aria-label') === 'new_sprite.png')",
                  what="the new file at the list's top")
        for at in (0, 10 ** 6):
            rows_fit(page, sorted(before), at)
        check(page.js("return window.__reads").count(os.path.join(folder, "new_sprite.png")) == 1,
              "the new file was not read once")
        page.click("Bulk Process")
        page.js(CANCEL_PART_WAY, 25)
        page.wait("return window.__cancelReady === true")
        page.js("window.__reads = []; return true")
        page.click("Apply to All")
        page.wait_text("Cancelled — ", timeout=120)
        page.wait(f"return document.querySelector('.folder-nav-row')?.getAttribute('aria-setsize') === '{COUNT}'"
                  " && !document.querySelector('.loading-dots')", what="the list read again")
        page.screenshot("after-run")
        done = page.js("return window.__done")
        check(25 <= len(done) < COUNT - 1, f"{len(done)} files rewritten")
        reads = page.js("return window.__reads")
        # (A file rewritten in the run's last moments may be read once more, as the folder
        # reports it after the run.)
        check(set(reads) == set(done), f"read again: {len(set(reads))} files, the run rewrote {len(done)}")
        # The list after the run: the file that went is gone, the one that came is in.
        for at in (10 ** 6, 0):
            rows_fit(page, sorted(before), at)
        # The top of the list, where the new file and the rewritten ones lie, shows them as they are now.
        in_view = page.session.run(IN_VIEW_DECODED)
        shown = page.session.run(IN_VIEW_SOURCES, in_view)
        rewritten = {os.path.basename(p) for p in done}
        check("new_sprite.png" in shown and rewritten & set(shown), f"in view after the run: {sorted(shown)}")
        for name, thumbnail in shown.items():
            path = os.path.join(folder, name)
            now = read(path)
            check(thumbnail == "data:image/png;base64," + base64.b64encode(now).decode()
                  if fits_preview(path) else same_pixels(png_of(thumbnail), preview_of(path)),
                  f"{name}'s thumbnail is not the file as it is now")
            check(name not in rewritten or now != before[name], f"the run left {name} as it was")

        # The keys reach the end of the long list and back; the open image's row stays in
        # the page while the list is scrolled away, and the next key brings it into view.
        names = sorted(before)
        page.click_xpath(f'//button[contains(@class, "folder-nav-item") and @aria-label="{names[0]}"]')
        page.wait("return document.activeElement?.getAttribute('aria-label') === arguments[0]", names[0],
                  what="the focus on the first row")
        at = 0
        for key in ("End", "Page_Up", "Up", "Home", "Page_Down"):
            page.keys(key)
            page.wait("const e = document.activeElement; return e && e.classList.contains('folder-nav-item')"
                      " && e.getAttribute('aria-label') !== arguments[0]", names[at], what=f"the focus moved by {key}")
            name = page.js("return document.activeElement.getAttribute('aria-label')")
            now = names.index(name)
            # A page is the rows the view holds, less one.
            right = {"End": now == len(names) - 1, "Home": now == 0, "Up": now == at - 1,
                     "Page_Up": 8 <= at - now <= 30, "Page_Down": 8 <= now - at <= 30}[key]
            check(right, f"{key} from {names[at]} went to {name}")
            page.wait("return document.querySelector('.editor-header h2')?.textContent === arguments[0]", name,
                      what=f"{name} open after {key}")
            shown = page.js(ROW_IN_VIEW, name)
            check(shown["whole"] and shown["focused"] and shown["current"], f"after {key}, {name}: {shown}")
            rows_fit(page, names, None)
            at = now
            if key == "End":
                page.screenshot("key-end")
        # Scrolled away to the end by the wheel, the open image's row stays the list's tab stop.
        rows = rows_fit(page, names, 10 ** 6)
        check(names[at] in [row[2] for row in rows], f"{names[at]}'s row left the page")
        page.keys("Down")
        page.wait("return document.activeElement?.getAttribute('aria-label') === arguments[0]", names[at + 1],
                  what="the focus on the next row")
        shown = page.js(ROW_IN_VIEW, names[at + 1])
        check(shown["whole"] and shown["scrollTop"] < 44 * (at + 10), f"the next row was not scrolled into view: {shown}")
        page.screenshot("key-back-in-view")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([scroll_end_to_end_then_bulk_run_rereads_only_rewritten_files]))
