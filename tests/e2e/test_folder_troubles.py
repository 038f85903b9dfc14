# SPDX-License-Identifier: GPL-3.0-or-later
"""Folders and files that are not as the editor expects, in the real window on the real
back end: a read-only folder, a locked subfolder, a damaged PNG, a JPEG, an open image
deleted from outside; and where the focus goes after each step a keyboard user takes.

Usage: test_folder_troubles.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, data_folder, images_folder, program_window, read, run, unprivileged  # noqa: E402
from pngs import read_png, write_png  # noqa: E402
from sprites import outlined, sprite  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

ZOOM = "return document.querySelector('.zoom-label').textContent"


def select(page, name):
    page.click_xpath(f'//button[contains(@class, "folder-nav-item") and normalize-space(.)="{name}"]')


def to_post_processing(page, name):
    """Opens the image and leaves Step 1 at the image's own size."""
    select(page, name)
    page.click("Skip (Keep Original)")
    page.wait("return !!document.querySelector('.footer-actions')", what="the save buttons")


def wait_status(page, text):
    page.wait("const s = document.querySelector('.status-message'); return s && s.textContent === arguments[0]",
              text, what=f"the status {text!r}")


def wait_focus(page, class_part, name):
    page.wait("const a = document.activeElement; return a && a.className.includes(arguments[0])"
              " && (a.getAttribute('aria-label') || a.textContent) === arguments[1]",
              class_part, name, what=f"the focus on {name!r} ({class_part})")


def a_read_only_folder_opens_for_viewing_and_a_locked_subfolder_is_named(tmp):
    ro = images_folder(tmp, "ro", {"hero.png": outlined(40, 36, 3)})
    art = images_folder(tmp, "art", {"a.png": sprite(12, 10, 1)})
    for sub, name in (("sub", "b.png"), ("locked", "c.png")):
        os.makedirs(os.path.join(art, sub))
        write_png(os.path.join(art, sub, name), *sprite(12, 10, 2))
    out = os.path.join(tmp, "out")
    os.makedirs(out)
    data = data_folder(tmp)
    program, env, prefix = unprivileged(PROGRAM, tmp)
    os.chmod(ro, 0o555)
    os.chmod(os.path.join(art, "locked"), 0o000)
    before = sorted(os.listdir(ro))

    with program_window(program, data, OUT, "troubles-access", env=env, prefix=prefix) as page:
        page.open_folder(ro)
        check(page.texts(".nav-name") == ["hero.png"], f"list {page.texts('.nav-name')}")
        check(page.js("return document.querySelector('[role=alert]')") is None, "the read-only folder shows an error")
        notice = page.texts(".workspace-notice")
        check(notice == [f"Open for viewing only: the workspace folder could not be made ({ro}/.quarvel: Permission denied). "
                         "Bulk Process, versions and Save over an image need it; Save As... writes elsewhere."],
              f"notice {notice}")
        bulk = page.js("const b = [...document.querySelectorAll('button')].find(b => b.textContent === 'Bulk Process');"
                       " return [b.disabled, b.title]")
        check(bulk == [True, notice[0]], f"Bulk Process {bulk}")
        page.screenshot("read-only-folder")

        to_post_processing(page, "hero.png")
        save = page.js("const b = document.querySelector('.footer-actions .btn-primary'); return [b.disabled, b.title]")
        check(save == [True, notice[0]], f"Save {save}")

        # Into the read-only folder: the file and the cause, and a second try reads as new.
        inside = os.path.join(ro, "hero_processed.png")
        page.answer_dialog("save", inside)
        page.click("Save As...")
        refused = f"Error: Could not save {inside}: Permission denied"
        wait_status(page, refused)
        page.answer_dialog("save", inside)
        page.click("Save As...")
        wait_status(page, refused + " (attempt 2)")
        page.screenshot("save-refused-again")

        # Elsewhere: written, and the read-only folder is as it was.
        outside = os.path.join(out, "hero.png")
        page.answer_dialog("save", outside)
        page.click("Save As...")
        wait_status(page, "Saved!")
        check(read_png(outside)[:2] == (40, 36), f"saved {read_png(outside)[:2]}")
        check(sorted(os.listdir(ro)) == before, f"the read-only folder now holds {sorted(os.listdir(ro))}")
        # The saved file is outside the folder: the open image's row has the focus.
        wait_focus(page, "folder-nav-item", "hero.png")
        page.screenshot("saved-elsewhere")

        # The list follows the folder as any other: a file that comes is listed.
        os.chmod(ro, 0o755)
        write_png(os.path.join(ro, "new.png"), *sprite(12, 10, 7))
        os.chmod(ro, 0o555)
        page.wait_text("(2 images)")
        check(page.texts(".nav-name") == ["hero.png", "new.png"], f"list {page.texts('.nav-name')}")

        page.open_folder(art)
        page.wait("const p = document.querySelector('.workspace-path'); return p && p.title === arguments[0]", art,
                  what="the second folder")
        page.toggle("Include subfolders")
        page.wait_text("(2 images)")
        check(page.texts(".nav-name") == ["a.png", "sub/b.png"], f"list {page.texts('.nav-name')}")
        note = page.texts(".folder-nav-unreadable")
        check(note == ["1 folder could not be read; its images are not listed:locked: Permission denied"], f"note {note}")
        check(page.texts(".workspace-notice") == [], "a writable folder is said to be view-only")
        page.screenshot("locked-subfolder")


def damaged_jpeg_and_deleted_files_say_what_and_why_and_the_focus_follows(tmp):
    art = images_folder(tmp, "art", {"hero.png": outlined(40, 36, 5), "other.png": sprite(16, 12, 4),
                                     "broken.png": outlined(40, 36, 6)})
    broken = os.path.join(art, "broken.png")
    with open(broken, "r+b") as f:
        f.truncate(os.path.getsize(broken) // 2)
    photo = os.path.join(art, "photo.jpg")
    subprocess.run(["convert", "-size", "24x16", "xc:#3a7bd5", photo], check=True)
    data = data_folder(tmp)

    with program_window(PROGRAM, data, OUT, "troubles-files") as page:
        page.open_folder(art)
        check(page.texts(".nav-name") == ["broken.png", "hero.png", "other.png", "photo.jpg"], f"list {page.texts('.nav-name')}")

        select(page, "broken.png")
        alert = page.wait("const e = document.querySelector('.editor-error'); return e && e.textContent", what="the read error")
        check(alert.startswith(f"Could not read {broken}: the file is damaged or not an image of its kind ("),
              f"read error {alert!r}")
        page.screenshot("damaged")

        jpeg = read(photo)
        to_post_processing(page, "photo.jpg")
        page.click("Save")
        wait_status(page, f"Error: {photo}: JPEG files are not overwritten; Save As... writes a PNG.")
        check(read(photo) == jpeg, "the JPEG was changed")
        page.screenshot("jpeg-kept")

        # Every zoom step from the keyboard, over the focused frame.
        select(page, "hero.png")
        page.wait("const h = document.querySelector('.editor-header h2');"
                  " return h && h.textContent === 'hero.png' && !!document.querySelector('.preview-canvas')",
                  what="the frame of hero.png")
        page.js("document.querySelector('.preview-canvas').focus()")
        page.wait("return document.activeElement.classList.contains('preview-canvas')", what="the frame focused")
        check(page.js(ZOOM) == "4x", f"zoom {page.js(ZOOM)}")
        for key, zoom in (("plus", "5x"), ("plus", "6x"), ("plus", "8x"), ("minus", "6x")):
            page.keys(key)
            page.wait(f"{ZOOM} === arguments[0]", zoom, timeout=5, what=f"zoom {zoom} after {key}")

        # Save: the saved image's row takes the focus; Escape closes the editor back to it.
        page.click("Skip (Keep Original)")
        page.click("Save")
        wait_status(page, "Saved!")
        wait_focus(page, "folder-nav-item", "hero.png")
        check(read_png(os.path.join(art, "hero.png"))[:2] == (40, 36), "the saved image")
        page.screenshot("saved-focus")
        select(page, "hero.png")
        page.wait("return !!document.querySelector('.image-editor')", what="the editor")
        page.keys("Escape")
        page.wait("return !document.querySelector('.image-editor')", what="the editor to close")
        wait_focus(page, "folder-nav-item", "hero.png")

        # The open image deleted from outside: the editor stays and says so; Save is off,
        # and Save As writes the result from the copy read when the image was opened; put
        # back, the image can be saved again.
        to_post_processing(page, "other.png")
        other = os.path.join(art, "other.png")
        kept = read(other)
        os.remove(other)
        page.wait_text("(3 images)")
        notice = page.wait("const e = document.querySelector('.editor-notice'); return e && e.textContent", what="the notice")
        check(notice.startswith(f"{other} is gone: "), f"notice {notice!r}")
        saving = "return [...document.querySelectorAll('.footer-actions button')].map(b => b.disabled)"
        check(page.js(saving) == [False, True], f"the save buttons (Save As, Save) of a gone file {page.js(saving)}")
        page.screenshot("gone")
        rescued = os.path.join(tmp, "other_rescued.png")
        page.answer_dialog("save", rescued)
        page.click("Save As...")
        wait_status(page, "Saved!")
        check(read_png(rescued)[:2] == (16, 12), f"the result of the gone file {read_png(rescued)[:2]}")
        check(not os.path.exists(other), "the gone file stays gone")
        with open(other, "wb") as f:
            f.write(kept)
        page.wait_text("(4 images)")
        page.wait("return !document.querySelector('.editor-notice')", what="the notice to go")
        check(page.js(saving) == [False, False], f"the save buttons of the file put back {page.js(saving)}")

        # The bulk panel: Escape gives the focus to the list; a run to its Revert All; a
        # revert to its outcome.
        page.click("Bulk Process")
        page.wait("return !!document.querySelector('.bulk-panel')", what="the bulk panel")
        page.keys("Escape")
        page.wait("return !document.querySelector('.bulk-panel')", what="the panel to close")
        page.wait("return document.activeElement.className.includes('folder-nav-item')", what="the focus in the list")
        files = {name: read(os.path.join(art, name)) for name in os.listdir(art) if name != ".quarvel"}
        page.click("Bulk Process")
        page.click("Apply to All")
        page.wait_text("Done — ", timeout=120)
        wait_focus(page, "btn-revert", "Revert All")
        page.screenshot("bulk-done")
        page.keys("Return")
        page.wait_text("Reverted ")
        page.wait("return document.activeElement.className.includes('bulk-revert-result')", what="the focus on the outcome")
        page.screenshot("reverted")
        after = {name: read(os.path.join(art, name)) for name in os.listdir(art) if name != ".quarvel"}
        check(after == files, f"after the revert the folder holds {sorted(after)}, or other bytes")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([a_read_only_folder_opens_for_viewing_and_a_locked_subfolder_is_named,
                  damaged_jpeg_and_deleted_files_say_what_and_why_and_the_focus_follows]))
