# SPDX-License-Identifier: GPL-3.0-or-later
"""What the window keeps and how it lists, in the real program: a picked outline
colour survives a restart, and a folder dropped on the window is listed in the
user's locale order even under the C locale.

Usage: test_settings_flow.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from harness import check, drop, program_window, run  # noqa: E402
from pngs import write_png  # noqa: E402
from sprites import sprite  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]

PICK_COLOUR = """
  const picker = document.querySelector('input[type=color][aria-label="Outline color"]');
  // As the colour chooser sets it: through the element's own value setter, then an input event.
  Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set.call(picker, arguments[0]);
  picker.dispatchEvent(new Event('input', {bubbles: true}));
  return picker.value;"""
PICKER_VALUE = "const p = document.querySelector('input[type=color][aria-label=\"Outline color\"]'); return p && p.value"


def outline_colour_survives_a_restart_and_drops_list_in_locale_order(tmp):
    folder = os.path.join(tmp, "mixed case")
    os.makedirs(folder)
    for i, name in enumerate(["b.png", "Photo.PNG", "A.png", "a.png"]):
        write_png(os.path.join(folder, name), *sprite(8, 8, i))
    with open(os.path.join(folder, "notes.png.txt"), "w") as f:
        f.write("not an image")
    data = os.path.join(tmp, "data")
    os.makedirs(data)

    with program_window(PROGRAM, data, OUT, "settings") as page:
        page.answer_dialog("open", folder)
        page.click("Open Folder")
        page.wait_text("(4 images)")
        page.click("Bulk Process")
        check(page.wait(PICKER_VALUE, what="the outline colour picker") == "#110602", "the default outline colour")
        check(page.js(PICK_COLOUR, "#3a7bd5") == "#3a7bd5", "the picker took no colour")
        deadline = time.time() + 10
        while (stored := page.session.call("qv.invoke('get_app_setting', {key: 'outline_color'})")) != {"ok": "#3a7bd5"}:
            check(time.time() < deadline, f"stored {stored}")
            time.sleep(0.1)
        page.screenshot("colour-picked")

    # A restart under the C locale: the colour is back, and the dropped folder is
    # listed with case weighing less than the letter.
    with program_window(PROGRAM, data, OUT, "settings-restarted",
                        env={"LANG": "C.UTF-8", "LC_ALL": "", "LC_MESSAGES": ""}) as page:
        check(page.js("return navigator.language") == "en-US", f"language {page.js('return navigator.language')}")
        drop(DRAG_SOURCE, [folder])
        page.wait_text("(4 images)")
        check(page.texts(".nav-name") == ["a.png", "A.png", "b.png", "Photo.PNG"], f"list {page.texts('.nav-name')}")
        check(page.texts(".workspace-path") == ["mixed case"], f"path bar {page.texts('.workspace-path')}")
        page.click("Bulk Process")
        check(page.wait(PICKER_VALUE, what="the outline colour picker") == "#3a7bd5", "the colour did not survive")
        page.screenshot("restarted")


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([outline_colour_survives_a_restart_and_drops_list_in_locale_order]))
