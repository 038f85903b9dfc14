# SPDX-License-Identifier: GPL-3.0-or-later
"""The bulk panel's main flow in the real window, on real files and the real back
end, run as an unprivileged user: a folder of sprites with one damaged and one
read-only file, processed, then reverted to the very bytes it started with.

Usage: test_bulk_flow.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import fcntl
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, data_folder, images_folder, program_window, read, run, unprivileged  # noqa: E402
from pngs import read_png, write_png  # noqa: E402
from sprites import placed, sprite, trimmed, upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

# The screenshots show the list as a user sees it once its thumbnails have come: read,
# decoded (the list's images decode asynchronously, so a loaded image may not be
# drawable yet) and drawn in the frames after.
THUMBNAILS_IN_VIEW_READ = """return !document.querySelector('.loading-dots') && [...document.querySelectorAll('img.nav-thumb')]
  .slice(0, 12).every(i => i.src.startsWith('blob:') && i.complete)"""
THUMBNAILS_IN_VIEW_DECODED = """
  const imgs = [...document.querySelectorAll('img.nav-thumb')].slice(0, 12);
  Promise.all(imgs.map(i => i.decode().catch(() => null)))
    .then(() => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));"""


def wait_for_thumbnails_in_view(page):
    page.wait(THUMBNAILS_IN_VIEW_READ, timeout=30, what="the thumbnails in view read")
    page.session.run(THUMBNAILS_IN_VIEW_DECODED)


def bulk_run_fails_two_files_and_reverts_all(tmp):
    os.chmod(tmp, 0o755)
    folder = os.path.join(tmp, "sprites")
    os.makedirs(folder)
    for i in range(28):
        factor = 4 if i % 2 else 8
        art = upscale(sprite(16, 12, i), factor)
        if i % 3 == 0:  # some with transparent margins
            art = placed(art, art[0] + 2 * factor, art[1] + 3 * factor, factor, 2 * factor)
        write_png(os.path.join(folder, f"sprite_{i:02d}.png"), *art)
    write_png(os.path.join(folder, "locked.png"), *upscale(sprite(16, 12, 99), 4))
    write_png(os.path.join(folder, "broken.png"), *upscale(sprite(16, 12, 98), 4))
    broken = read(os.path.join(folder, "broken.png"))
    with open(os.path.join(folder, "broken.png"), "wb") as f:
        f.write(broken[:len(broken) // 2])
    originals = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
    check(len(originals) == 30, f"{len(originals)} files")
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    # Root passes every permission check, so a root run drops to nobody; any other
    # user is refused the read-only file as it is.
    # The program runs from a copy in the scratch folder, which nobody can reach
    # wherever the build lies.
    program, env, prefix = unprivileged(PROGRAM, tmp)
    os.chmod(os.path.join(folder, "locked.png"), 0o444)

    with program_window(program, data, OUT, "bulk", env=env, prefix=prefix) as page:
        page.answer_dialog("open", folder)
        page.click("Open Folder")
        page.wait_text("(30 images)")
        page.click("Bulk Process")
        page.toggle("Downscale (auto-detect per image)")
        page.wait_text("Applying to 30 images")
        wait_for_thumbnails_in_view(page)
        page.screenshot("settings")

        page.click("Apply to All")
        page.wait("return document.querySelector('.bulk-panel-progress')", what="the progress view")
        page.screenshot("progress")
        page.wait_text("Done — 28 processed, 2 failed", timeout=120)
        page.click("Show errors (2)")
        page.wait("return document.querySelectorAll('.bulk-error-list li').length === 2", what="the error list")
        page.screenshot("result")
        errors = sorted(page.texts(".bulk-error-list li"))
        check(len(errors) == 2, f"errors {errors}")
        check(errors[0].startswith("broken.png: Processing error: Failed to load "), f"{errors[0]}")
        check(errors[1].startswith("locked.png: IO error: ") and "ermission denied" in errors[1], f"{errors[1]}")

        check(read(os.path.join(folder, "locked.png")) == originals["locked.png"], "the read-only file was replaced")
        check(read(os.path.join(folder, "broken.png")) == originals["broken.png"], "the damaged file was changed")
        # The 4x upscales are back at their native size, margins trimmed away. (A clean
        # 8x upscale is judged scale 4 of low confidence, so the run leaves its size.)
        sizes = {n: read_png(os.path.join(folder, n))[:2] for n in originals if n.startswith("sprite_")}
        check(all(sizes[f"sprite_{i:02d}.png"] == (16, 12) for i in range(1, 28, 2)), f"sizes after the run {sizes}")

        page.click("Revert All")
        page.wait_text("Reverted ")
        page.wait_text("(30 images)")
        wait_for_thumbnails_in_view(page)
        page.screenshot("reverted")
        outcome = page.texts(".bulk-revert-result")[0]
        # The 28 files the run wrote; the damaged one it could not read is not listed.
        check(outcome.startswith("Reverted 28"), f"revert outcome {outcome!r}")
        for name, content in originals.items():
            check(read(os.path.join(folder, name)) == content, f"{name} differs from its original after the revert")
        check(sorted(os.listdir(folder)) == sorted([*originals, ".quarvel"]), f"folder {sorted(os.listdir(folder))}")


# Notes each folder the page lists, as a scan of the folder does.
COUNT_LISTINGS = """
  const fs = window.quarvelTest.fs, readDir = fs.readDir;
  window.__listings = [];
  fs.readDir = path => { window.__listings.push(path); return readDir(path); };
  return true;"""

OPEN_IMAGE = "const h = document.querySelector('.editor-header h2'); return h && h.textContent"


def a_refused_run_leaves_the_folder_and_the_open_image_alone(tmp):
    folder = images_folder(tmp, "held", {f"s{i}.png": upscale(sprite(8, 8, i), 4) for i in range(3)})
    originals = {name: read(os.path.join(folder, name)) for name in os.listdir(folder)}
    with program_window(PROGRAM, data_folder(tmp), OUT, "refused") as page:
        page.open_folder(folder)
        page.click("s1.png")
        page.wait(f"{OPEN_IMAGE} === 's1.png'", what="the editor on s1.png")
        listed = page.texts(".folder-nav-item")
        # Another process holds the workspace's run lock, so the run is refused at once.
        lock = os.open(os.path.join(folder, ".quarvel", "batch.lock"), os.O_RDWR)
        try:
            fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
            page.js(COUNT_LISTINGS)
            page.click("Bulk Process")
            page.click("Apply to All")
            page.wait_text("Done — 0 processed, 3 failed")
            page.click("Show errors (1)")
            page.screenshot("refused")
            message = page.js("const m = document.querySelector('.bulk-result-message');"
                              "return [m.getAttribute('role'), m.classList.contains('bulk-result-error')]")
            check(message == ["alert", True], f"the refusal is not shown as an error: {message}")
            errors = page.texts(".bulk-error-list li")
            check(errors == [f"{folder}: Processing error: A batch run is already going on in this workspace"],
                  f"errors {errors}")

            page.click_xpath('//div[@class="bulk-result-actions"]/button[normalize-space(.)="Close"]')
            page.wait(f"{OPEN_IMAGE} === 's1.png'", what="the editor on s1.png again")
            page.screenshot("editor-kept")
            check(page.js("return window.__listings") == [], f"the folder was listed again: {page.js('return window.__listings')}")
            check(page.texts(".folder-nav-item") == listed, f"list {page.texts('.folder-nav-item')}")
            check(page.texts(".folder-nav-item[aria-current='true']") == ["s1.png"], "s1.png is no longer the open image")
        finally:
            os.close(lock)
    for name, content in originals.items():
        check(read(os.path.join(folder, name)) == content, f"{name} changed")
    check(sorted(os.listdir(folder)) == sorted([*originals, ".quarvel"]), f"folder {sorted(os.listdir(folder))}")


# From each change of the bar's set width on, one frame later: the share set and the
# share drawn, in percent of the bar.
WATCH_THE_BAR = """
  window.__bar = [];
  new MutationObserver(() => {
    const fill = document.querySelector('.bulk-progress-fill');
    if (!fill) return;
    requestAnimationFrame(() => {
      if (!fill.isConnected) return;
      const bar = fill.parentElement.getBoundingClientRect().width;
      window.__bar.push([parseFloat(fill.style.width), fill.getBoundingClientRect().width / bar * 100]);
    });
  }).observe(document.body, {subtree: true, childList: true, attributes: true, attributeFilter: ['style']});
  return true;"""


def rings(image):
    """The colours of each square ring of a square image, from the edge in."""
    width, height, pixels = image
    out = [set() for _ in range((width + 1) // 2)]
    for y in range(height):
        for x in range(width):
            out[min(x, y, width - 1 - x, height - 1 - y)].add(pixels[(y * width + x) * 4:(y * width + x) * 4 + 4])
    return out


def the_bar_shows_each_share_and_the_thickness_takes_whole_numbers(tmp):
    images = {f"s{i:03d}.png": sprite(8, 8, i) for i in range(300)}
    # On a clear margin, so that the outline painted over its edge shows its thickness.
    images["s000.png"] = placed(images["s000.png"], 14, 14, 3, 3)
    folder = images_folder(tmp, "many", images)
    other = images_folder(tmp, "other", {"one.png": sprite(8, 8, 1)})
    with program_window(PROGRAM, data_folder(tmp), OUT, "bar") as page:
        page.open_folder(folder)
        check(page.texts(".workspace-count") == ["(300 images)"], f"count {page.texts('.workspace-count')}")
        page.click("Bulk Process")
        # A thickness that is not a whole number from 1 to 10 is not taken, and no run
        # starts while it shows; a whole number is taken and the run uses it.
        page.click_xpath('//input[@id="bulk-thickness"]')
        page.keys("ctrl+a", "2", "period", "5")
        field = ("const f = document.getElementById('bulk-thickness');"
                 "return [f.value, f.getAttribute('aria-invalid'), document.querySelector('.bulk-start').disabled]")
        check(page.js(field) == ["2.5", "true", True], f"thickness field {page.js(field)}")
        page.screenshot("thickness-refused")
        page.keys("ctrl+a", "3")
        check(page.js(field) == ["3", None, False], f"thickness field {page.js(field)}")

        page.js(WATCH_THE_BAR)
        page.click("Apply to All")
        page.wait_text("Done — 300 images processed", timeout=120)
        check(page.js("return document.querySelector('.bulk-result-message').getAttribute('role')") == "status", "no status")
        page.screenshot("done")
        samples = page.js("return window.__bar")
        # The frames drawn during the run's last events (how many there are depends on the
        # frame rate): each shows the share that was set.
        last = samples[-5:]
        check(last and last[-1][0] >= 80, f"no frame near the end of the run: {samples[-5:]}")
        lagging = [(set_, drawn) for set_, drawn in last if abs(set_ - drawn) > 0.5]
        check(not lagging, f"the bar drew less than it was set: {lagging[:5]}")
        check(os.path.exists(os.path.join(folder, ".quarvel", "cache", "batch_manifest.json")), "no manifest")
        outline, *inner = rings(trimmed(read_png(os.path.join(folder, "s000.png"))))
        check(len(outline) == 1 and inner[0] == inner[1] == outline and not inner[2] & outline,
              f"not an outline three pixels thick: {outline}, {inner}")

        # Escape closes the panel; Ctrl+O opens another folder.
        page.keys("Escape")
        page.wait("return !document.querySelector('.bulk-panel')", what="the panel to close")
        page.answer_dialog("open", other)
        page.keys("ctrl+o")
        page.wait_text("(1 images)")
        check(page.texts(".workspace-path") == ["other"], f"path bar {page.texts('.workspace-path')}")
        page.screenshot("other-folder")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([bulk_run_fails_two_files_and_reverts_all, a_refused_run_leaves_the_folder_and_the_open_image_alone,
                  the_bar_shows_each_share_and_the_thickness_takes_whole_numbers]))
