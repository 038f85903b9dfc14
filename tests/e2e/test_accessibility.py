# SPDX-License-Identifier: GPL-3.0-or-later
"""The shipped program as assistive technology and the keyboard meet it: every text the
page shows is in the accessibility tree (AT-SPI) with a fitting role, statuses are live
regions, and a folder is opened, walked, edited, saved and bulk-processed by keys alone.

Usage: test_accessibility.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR (the shipped program)
"""
import os
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import ENV, accessibility_bus, application, page_nodes, showing  # noqa: E402
from harness import check, data_folder, images_folder, run, wait_for_window, window_ids  # noqa: E402
from sprites import outlined, sprite, upscale  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]


class Screen:
    """Real keys to the program's window, and pictures of the whole screen."""

    def __init__(self, name):
        self.name, self.shots = name, 0

    def keys(self, *keys, window="Quarvel"):
        subprocess.run(["xdotool", "windowfocus", "--sync", wait_for_window(window)], check=False, stderr=subprocess.DEVNULL)
        for key in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
            time.sleep(0.15)

    def choose_folder(self, path):
        """Ctrl+O, then the path typed into the real folder chooser."""
        self.keys("ctrl+o")
        chooser = wait_for_window("Open Folder")
        time.sleep(0.5)
        subprocess.run(["xdotool", "windowfocus", "--sync", chooser], check=False, stderr=subprocess.DEVNULL)
        # "/" opens the chooser's location field; the rest follows once it is there.
        subprocess.run(["xdotool", "type", "/"], check=True)
        time.sleep(0.5)
        subprocess.run(["xdotool", "type", "--delay", "15", path[1:] + "/"], check=True)
        time.sleep(1)
        for _ in range(2):  # the first Return may only accept the completion
            subprocess.run(["xdotool", "key", "Return"], check=True)
            time.sleep(1)
            if not window_ids("Open Folder"):
                return
        raise AssertionError("the folder chooser stayed open")

    def shot(self, step):
        self.shots += 1
        subprocess.run(["import", "-window", "root", os.path.join(OUT, f"{self.name}-{self.shots:02d}-{step}.png")],
                       check=False)


def entries(app):
    """The image list's entries, as buttons named by the image."""
    return [n for n in page_nodes(app) if n.role == "push button" and n.name.endswith((".png", ".jpg"))]


def the_page_reads_as_it_shows_and_works_by_keys(tmp):
    folder = images_folder(tmp, "art", {"hero.png": upscale(outlined(16, 16, 3), 4), "other.png": sprite(12, 10, 2)})
    subprocess.run(["convert", "-size", "24x16", "xc:#3a7bd5", os.path.join(folder, "photo.jpg")], check=True)
    env = {**os.environ, "XDG_DATA_HOME": data_folder(tmp), **ENV}
    screen = Screen("a11y")
    with accessibility_bus():
        program = subprocess.Popen([PROGRAM], env=env, stderr=subprocess.DEVNULL)
        try:
            app = application("quarvel")
            showing(app, "heading", text="Quarvel")

            # A folder that is not there: the error banner's text is an alert.
            screen.choose_folder(os.path.join(tmp, "gone"))
            showing(app, "notification", starts="Could not open: ")
            screen.shot("error-banner")
            screen.choose_folder(folder)
            showing(app, "heading", name="FOLDER: art")
            showing(app, "status bar", text="(3 images)")
            # Captions drawn in upper case read so too.
            showing(app, "heading", text="IMAGES")
            names = [n.name for n in entries(app)]
            check(names == ["hero.png", "other.png", "photo.jpg"], f"the list's entries are named {names}")
            # Each entry's row tells its place in the whole list, of which only the rows near the view are in the page.
            places = [(n.attributes.get("posinset"), n.attributes.get("setsize")) for n in page_nodes(app) if n.role == "list item"]
            check(places == [("1", "3"), ("2", "3"), ("3", "3")], f"the list's rows tell {places}")
            screen.shot("folder")

            # The list is one tab stop; Up and Down move the selection, and the open
            # image's entry is the current one.
            entries(app)[0].focus()
            screen.keys("Down")
            showing(app, "heading", text="other.png")
            screen.keys("Down")
            showing(app, "heading", text="photo.jpg")
            screen.keys("Up", "Up")
            showing(app, "heading", text="hero.png")
            current = [n.name for n in entries(app) if n.attributes.get("current") == "true"]
            check(current == ["hero.png"], f"current entries {current}")
            screen.keys("Tab")
            focused = [n for n in page_nodes(app) if n.focused]
            check(focused and focused[0] not in entries(app) and not focused[0].name.endswith(".png"),
                  f"Tab stayed in the list: {focused}")

            # Step 1: the badge, the pane captions, the zoom level and the named size buttons.
            showing(app, "status bar", text="AI Upscaled 4x")
            # The original is shown at 2x at most, and its caption says so under the controls' 4x.
            showing(app, "caption", text="ORIGINAL (64 X 64) · 2X")
            # The sprite's own transparent margin is trimmed: the caption says what is saved.
            showing(app, "caption", text="TARGET (16 X 16) → 12 X 12 AFTER TRIM")
            showing(app, "status bar", name="Zoom 4x")
            for name in ("Decrease width", "Increase width", "Decrease height", "Increase height"):
                showing(app, "push button", name=name)
            screen.shot("step1")

            # Post-processing: the captions, the existing-outline warning, the values.
            showing(app, "push button", name="Confirm & Continue →").press()
            showing(app, "status bar", text="12 x 12")
            showing(app, "caption", text="DOWNSCALED")
            showing(app, "caption", text="PREVIEW")
            showing(app, "status bar", starts="⚠ Existing outline detected (")
            showing(app, "image", name="Existing outline detected")
            showing(app, "status bar", name="3.0")
            showing(app, "status bar", name="1px")
            screen.shot("post-processing")
            screen.keys("ctrl+s")
            showing(app, "status bar", text="Saved!")
            screen.shot("saved")

            # A save that fails is an alert.
            showing(app, "push button", name="photo.jpg").press()
            showing(app, "push button", name="Skip (Keep Original)").press()
            showing(app, "push button", name="Save").press()
            showing(app, "notification", starts=f"Error: {os.path.join(folder, 'photo.jpg')}: JPEG files are not overwritten")
            screen.shot("save-refused")

            # The bulk panel: its result is a status; Escape closes it.
            showing(app, "push button", name="Bulk Process").press()
            showing(app, "push button", name="Apply to All").press()
            # The JPEG cannot take the result back: it goes to a new PNG beside it, which the list shows.
            showing(app, "status bar", text="Done — 3 images processed; 1 written as PNG beside the original", timeout=60)
            showing(app, "push button", name="photo.png")
            screen.shot("bulk-done")
            screen.keys("Escape")
            deadline = time.time() + 10
            while any(n.role == "heading" and n.text == "Bulk Process" for n in page_nodes(app)):
                check(time.time() < deadline, "Escape did not close the bulk panel")
                time.sleep(0.2)
            showing(app, "section", text="Select an image from the left panel to edit")
            screen.shot("bulk-closed")
        finally:
            program.terminate()
            program.wait(timeout=10)


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([the_page_reads_as_it_shows_and_works_by_keys]))
