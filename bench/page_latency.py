#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Measures, in the real window, what a user waits for on the page:
  1. from dropping a folder of 100 PNGs of 1024 x 1024 to the thumbnails in the list's
     view drawn, and to every thumbnail read;
  2. from a post-processing setting change to its preview shown, on a 1024 x 1024
     image (the 150 ms debounce included, and also given without it).

Usage: page_latency.py [PROGRAM [DRAG_SOURCE]]
  (defaults: build/release/src/shell/quarvel-test, build/release/tests/e2e/quarvel-drag-source)
Run it under a display, or it restarts itself under xvfb-run. Prints times; asserts nothing.
"""
import os
import shutil
import statistics
import tempfile

from real_window import BUILD, PROGRAM as program, argument  # also puts the harness on the path and finds a display
from harness import drop, program_window  # noqa: E402
from pngs import write_png  # noqa: E402
from sprites import sprite, upscale  # noqa: E402


drag_source = argument(2, os.path.join(BUILD, "tests", "e2e", "quarvel-drag-source"))
DROPS = 5
CHANGES = 7

# Marks the drop, then watches every frame, once the old list has gone, for the
# thumbnails in the list's view loaded and decoded, and for the loading dots' end.
WATCH_THUMBNAILS = """
  const qv = window.quarvelTest, count = arguments[0];
  window.__bench = {drop: null, visible: null, read: null};
  qv.onDragDropEvent(e => {
    // One measurement per drop the script makes; it clears __bench before each.
    if (e.type !== 'drop' || window.__bench.drop !== null) return;
    const bench = window.__bench = {drop: performance.now(), visible: null, read: null};
    // The old list may go and the new one come between two frames: a mutation
    // observer sees the moment no entry is left.
    let cleared = false, decoding = false;
    const observer = new MutationObserver(() => {
      if (document.querySelectorAll('.folder-nav-item').length === 0) { cleared = true; observer.disconnect(); }
    });
    observer.observe(document.body, {childList: true, subtree: true});
    const frame = () => {
      const list = document.querySelector('.folder-nav-list'), items = [...document.querySelectorAll('.folder-nav-item')];
      if (cleared && !decoding && items.length === count) {
        const box = list.getBoundingClientRect();
        const thumbs = items.filter(item => { const r = item.getBoundingClientRect(); return r.bottom > box.top && r.top < box.bottom; })
                            .map(item => item.querySelector('img.nav-thumb'));
        if (thumbs.every(img => img && img.complete && img.naturalWidth > 1)) {
          decoding = true;
          Promise.all(thumbs.map(img => img.decode())).then(() => { bench.visible = performance.now(); });
        }
      }
      if (cleared && items.length === count && bench.read === null && !document.querySelector('.loading-dots')) bench.read = performance.now();
      if (bench.visible === null || bench.read === null) requestAnimationFrame(frame);
    };
    requestAnimationFrame(frame);
  }).then(() => { window.__benchReady = true; });
  return true;"""

# Changes the outline thickness as its slider does, and times the new preview's arrival.
CHANGE_SETTING = """
  const value = arguments[0];
  const preview = document.querySelector('img[alt=Preview]'), before = preview.src;
  const slider = document.querySelector('input[aria-label="Outline thickness"]');
  const t0 = performance.now();
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(slider, value);
  slider.dispatchEvent(new Event('input', {bubbles: true}));
  const frame = () => {
    const img = document.querySelector('img[alt=Preview]');
    if (img && img.src !== before && img.complete) img.decode().then(() => done(performance.now() - t0));
    else requestAnimationFrame(frame);
  };
  requestAnimationFrame(frame);"""


def thumbnails(tmp):
    folder = os.path.join(tmp, "hundred")
    os.makedirs(folder)
    for i in range(100):
        write_png(os.path.join(folder, f"sprite_{i:03d}.png"), *upscale(sprite(128, 128, i), 8), level=1)
    size = sum(os.path.getsize(os.path.join(folder, n)) for n in os.listdir(folder))
    data = os.path.join(tmp, "data-thumbnails")
    os.makedirs(data)
    visible, read = [], []
    with program_window(program, data, tmp, "bench") as page:
        page.js(WATCH_THUMBNAILS, 100)
        page.wait("return window.__benchReady === true")
        for _ in range(DROPS):
            page.js("window.__bench = {drop: null, visible: null, read: null}; return true")
            drop(drag_source, [folder])
            got = page.wait("const b = window.__bench; return b.visible !== null && b.read !== null"
                            " && [b.visible - b.drop, b.read - b.drop]", timeout=120)
            visible.append(got[0])
            read.append(got[1])
    print(f"drop a folder of 100 PNGs of 1024 x 1024 ({size / 1e6:.1f} MB) -> the thumbnails in view drawn:")
    print(f"  median {statistics.median(visible):7.0f} ms   runs {', '.join(f'{t:.0f}' for t in visible)}   goal <= 1000 ms")
    print(f"  every thumbnail read at {statistics.median(read):7.0f} ms (median)")


def post_preview(tmp):
    folder = os.path.join(tmp, "one")
    os.makedirs(folder)
    # Transparent holes in the art, so that each change of the outline thickness shows.
    width, height, pixels = sprite(256, 256, 5)
    holed = bytearray(pixels)
    for i in range(3, len(holed), 4 * 9):
        holed[i] = 0
    write_png(os.path.join(folder, "big_4x.png"), *upscale((width, height, bytes(holed)), 4), level=1)
    data = os.path.join(tmp, "data-preview")
    os.makedirs(data)
    for label, leave_step1 in (("a 4x upscale, confirmed at its native size", "Confirm & Continue →"),
                               ("the same image kept at 1024 x 1024 (Skip)", "Skip (Keep Original)")):
        with program_window(program, data, tmp, "bench") as page:
            page.answer_dialog("open", folder)
            page.click("Open Folder")
            page.click_xpath('//button[contains(@class, "folder-nav-item")]')
            page.wait_text("AI Upscaled 4x", timeout=60)
            page.click(leave_step1)
            page.wait("const i = document.querySelector('img[alt=Preview]'); return i && i.complete", timeout=60)
            times = [page.session.run(CHANGE_SETTING, str(2 - i % 2)) for i in range(CHANGES)]
        beyond = [t - 150 for t in times]
        print(f"setting change -> post-processing preview shown, {label}:")
        print(f"  median {statistics.median(times):7.0f} ms, {statistics.median(beyond):5.0f} ms beyond the 150 ms "
              f"debounce   runs beyond it {', '.join(f'{t:.0f}' for t in beyond)}   goal <= 60 ms")


tmp = tempfile.mkdtemp(prefix="qv-bench-")
try:
    wanted = os.environ.get("QV_BENCH", "thumbnails,preview")
    if "thumbnails" in wanted:
        thumbnails(tmp)
    if "preview" in wanted:
        post_preview(tmp)
finally:
    shutil.rmtree(tmp, ignore_errors=True)
