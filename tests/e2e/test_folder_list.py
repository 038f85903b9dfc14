# SPDX-License-Identifier: GPL-3.0-or-later
"""The image list of a big folder in the real window: scrolled end to end, every
entry's thumbnail is drawn once it comes into view; a file that goes or comes is in the
list at once; after a bulk run only the files the run rewrote are read again, and the
list shows the files as they now are.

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
        entries = page.js("return [...document.querySelectorAll('.folder-nav-item')].map(b => b.textContent)")
        check(entries == [f"sprite_{i:03d}.png" for i in range(COUNT)], "one entry per file, in order")

        # A view at a time, end to end: what comes into view is drawn.
        seen, view = set(), 0
        while True:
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
        check(len(seen) == COUNT, f"{COUNT - len(seen)} thumbnails never seen drawn whole")

        # A run cancelled part way, after a file went and another came, which the list
        # follows at once.
        os.remove(os.path.join(folder, f"sprite_{COUNT - 1:03d}.png"))
        sprite_file(os.path.join(folder, "new_sprite.png"), COUNT)
        before = {name: read(os.path.join(folder, name)) for name in os.listdir(folder) if name.endswith(".png")}
        page.wait("const names = [...document.querySelectorAll('.folder-nav-item')].map(b => b.textContent);"
                  "return JSON.stringify(names) === JSON.stringify(arguments[0]) && !document.querySelector('.loading-dots')",
                  sorted(before), what="the list following the folder")
        check(page.js("return window.__reads").count(os.path.join(folder, "new_sprite.png")) == 1,
              "the new file was not read once")
        page.click("Bulk Process")
        page.js(CANCEL_PART_WAY, 25)
        page.wait("return window.__cancelReady === true")
        page.js("window.__reads = []; return true")
        page.click("Apply to All")
        page.wait_text("Cancelled — ", timeout=120)
        page.wait(f"return document.querySelectorAll('.folder-nav-item').length === {COUNT}"
                  " && !document.querySelector('.loading-dots')", what="the list read again")
        page.screenshot("after-run")
        done = page.js("return window.__done")
        check(25 <= len(done) < COUNT - 1, f"{len(done)} files rewritten")
        reads = page.js("return window.__reads")
        # (A file rewritten in the run's last moments may be read once more, as the folder
        # reports it after the run.)
        check(set(reads) == set(done), f"read again: {len(set(reads))} files, the run rewrote {len(done)}")
        names = page.js("return [...document.querySelectorAll('.folder-nav-item')].map(b => b.textContent)")
        check(names == sorted(before), "the list after the run: the file that went is gone, the one that came is in")
        # The top of the list, where the new file and the rewritten ones lie, shows them as they are now.
        page.js("document.querySelector('.folder-nav-list').scrollTop = 0; return true")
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


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([scroll_end_to_end_then_bulk_run_rereads_only_rewritten_files]))
