# SPDX-License-Identifier: GPL-3.0-or-later
"""What the real-window flow tests share: a runner that prints the closing count,
the program's window driven as a user drives it, dialogs answered in the page,
file drops from a real drag source, and screenshots of each step."""
import base64
import contextlib
import json
import os
import shutil
import subprocess
import tempfile
import time
import traceback

from pngs import write_png
from webdriver import Session, WebDriverError, program_env

ELEMENT = "element-6066-11e4-a52e-4f735466cecf"


def check(cond, message):
    if not cond:
        raise AssertionError(message)


def read(path):
    """A file's bytes."""
    with open(path, "rb") as f:
        return f.read()


def xpath_text(text):
    """An XPath string literal for text that holds no double quote."""
    check('"' not in text, f"no XPath literal for {text!r}")
    return f'"{text}"'


class Page:
    """The page in the program's window, through a WebDriver session."""

    def __init__(self, session, out_dir, name):
        self.session, self.out_dir, self.name, self.shots = session, out_dir, name, 0

    def js(self, script, *args):
        return self.session.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def wait(self, script, *args, timeout=30, what=None):
        """Polls a script until it returns a true value, and gives that value."""
        deadline = time.time() + timeout
        while True:
            value = self.js(script, *args)
            if value:
                return value
            if time.time() > deadline:
                self.screenshot("timed-out")
                raise AssertionError(f"timed out waiting for {what or script}")
            time.sleep(0.1)

    def wait_text(self, text, timeout=30):
        self.wait("return document.body.textContent.includes(arguments[0])", text, timeout=timeout, what=repr(text))

    def click_xpath(self, xpath, timeout=30):
        deadline = time.time() + timeout
        while True:
            try:
                element = self.session.cmd("POST", "/element", {"using": "xpath", "value": xpath})[ELEMENT]
                self.session.cmd("POST", f"/element/{element}/click", {})
                return
            except WebDriverError:
                if time.time() > deadline:
                    self.screenshot("not-clickable")
                    raise
                time.sleep(0.1)

    def click(self, text):
        """Clicks the enabled button whose text is `text`."""
        self.click_xpath(f"//button[normalize-space(.)={xpath_text(text)} and not(@disabled)]")

    def toggle(self, label):
        """Clicks the check box inside the label that starts with `label`."""
        self.click_xpath(f"//label[starts-with(normalize-space(.), {xpath_text(label)})]//input[@type='checkbox']")

    def texts(self, selector):
        return self.js("return [...document.querySelectorAll(arguments[0])].map(e => e.textContent)", selector)

    def open_folder(self, folder):
        """Opens the folder through "Open Folder" and waits for its list."""
        self.answer_dialog("open", folder)
        self.click("Open Folder")
        self.wait("const c = document.querySelector('.workspace-folder .workspace-count');"
                  " return c && c.textContent.startsWith('(')",
                  what="the folder's list")

    def answer_dialog(self, operation, answer):
        """Answers the page's next dialogs of `operation` ("open", "save") with `answer`,
        in place of the user at the native chooser: the shell gives it, and grants the
        page what it names, as it does for the user's own choice."""
        got = self.session.call("qv.invoke('qv_test_dialog_answer', %s)"
                                % json.dumps({"operation": operation, "answer": answer}))
        check(got == {"ok": None}, f"scripting the {operation} dialog: {got}")

    def rect(self, selector):
        """The first element's box in CSS pixels of the page, or None."""
        return self.js("const e = document.querySelector(arguments[0]); if (!e) return null;"
                       "const r = e.getBoundingClientRect(); return {x: r.x, y: r.y, width: r.width, height: r.height}",
                       selector)

    def screen_point(self, selector):
        """The centre of the first element on the X screen, for real pointer input."""
        box = self.rect(selector)
        check(box is not None, f"no element {selector}")
        left, top = window_origin()
        return round(left + box["x"] + box["width"] / 2), round(top + box["y"] + box["height"] / 2)

    def pointer(self, selector, *actions):
        """Moves the real pointer to the element's centre and runs xdotool actions there
        (such as "click 1", or "click 4" for the wheel turned away from the user)."""
        x, y = self.screen_point(selector)
        subprocess.run(["xdotool", "mousemove", "--sync", str(x), str(y)], check=True)
        for action in actions:
            subprocess.run(["xdotool", *action.split()], check=True)
            time.sleep(0.15)

    def keys(self, *keys):
        """Real key presses in the program's window (xdotool key names, such as "ctrl+s")."""
        window = wait_for_window("Quarvel")
        subprocess.run(["xdotool", "windowfocus", "--sync", window], check=True)
        for key in keys:
            subprocess.run(["xdotool", "key", "--clearmodifiers", key], check=True)
            time.sleep(0.1)

    def screenshot(self, step):
        # Two frames, so the picture shows what the page holds now and not the last paint.
        self.session.run("requestAnimationFrame(() => requestAnimationFrame(() => done(true)));")
        self.shots += 1
        path = os.path.join(self.out_dir, f"{self.name}-{self.shots:02d}-{step}.png")
        with open(path, "wb") as f:
            f.write(base64.b64decode(self.session.cmd("GET", "/screenshot")))
        return path


def images_folder(tmp, name, images):
    """A folder of the named images (width, height, RGBA bytes) in the scratch folder."""
    folder = os.path.join(tmp, name)
    os.makedirs(folder)
    for file_name, image in images.items():
        write_png(os.path.join(folder, file_name), *image)
    return folder


def data_folder(tmp):
    """An empty data folder for the program."""
    data = os.path.join(tmp, "data")
    os.makedirs(data)
    return data


# Root passes every permission check, so a test of permissions runs the program as nobody.
NOBODY = 65534
AS_NOBODY = ["setpriv", f"--reuid={NOBODY}", f"--regid={NOBODY}", "--clear-groups"]


def give_to_nobody(root):
    for folder, dirs, files in os.walk(root):
        for name in [folder, *(os.path.join(folder, n) for n in dirs + files)]:
            os.chown(name, NOBODY, NOBODY)


def nobody_env(tmp):
    """A home and an X authority that nobody may read; no session bus of root's."""
    home = os.path.join(tmp, "home")
    os.makedirs(home)
    env = {"HOME": home, "XDG_CONFIG_HOME": os.path.join(home, ".config"), "XDG_CACHE_HOME": os.path.join(home, ".cache"),
           "XDG_RUNTIME_DIR": home, "DBUS_SESSION_BUS_ADDRESS": "disabled:"}
    if os.environ.get("XAUTHORITY"):
        env["XAUTHORITY"] = os.path.join(tmp, "xauthority")
        shutil.copy(os.environ["XAUTHORITY"], env["XAUTHORITY"])
    return env


def unprivileged(program, tmp):
    """The program, environment and prefix that run it as a user whom permissions stop:
    under root, nobody, on a copy in the scratch folder (which nobody can reach wherever
    the build lies), with the scratch folder given to nobody; anyone else as they are.
    Call it once the scratch folder holds its files, and change modes after."""
    if os.geteuid() != 0:
        return program, None, ()
    os.chmod(tmp, 0o755)
    env = nobody_env(tmp)
    copy = os.path.join(tmp, "quarvel-test")
    shutil.copy2(program, copy)
    give_to_nobody(tmp)
    return copy, env, AS_NOBODY


def window_ids(name):
    return subprocess.run(["xdotool", "search", "--name", f"^{name}$"], capture_output=True, text=True).stdout.split()


def window_origin(name="Quarvel"):
    """Where the window's page starts on the X screen: the window's own position, as the
    test display runs no window manager to decorate it."""
    out = subprocess.run(["xdotool", "getwindowgeometry", "--shell", wait_for_window(name)],
                         capture_output=True, text=True, check=True).stdout
    geometry = dict(line.split("=", 1) for line in out.split())
    return int(geometry["X"]), int(geometry["Y"])


def resize_window(width, height, name="Quarvel"):
    subprocess.run(["xdotool", "windowsize", "--sync", wait_for_window(name), str(width), str(height)], check=True)
    time.sleep(0.5)


def wait_for_window(name, timeout=10):
    deadline = time.time() + timeout
    while time.time() < deadline:
        ids = window_ids(name)
        if ids:
            return ids[0]
        time.sleep(0.1)
    raise AssertionError(f"no window named {name}")


@contextlib.contextmanager
def program_window(program, data_home, out_dir, name, env=None, prefix=(), args=()):
    """Starts the program on the data folder and gives its page; closes it after."""
    session = Session(program, {**program_env(data_home), **(env or {})}, prefix, args)
    try:
        session.wait_for_bridge()
        yield Page(session, out_dir, name)
    finally:
        session.close()
        # Ending the session closes the window, and with it the program.
        deadline = time.time() + 10
        while window_ids("Quarvel") and time.time() < deadline:
            time.sleep(0.2)


def drop(drag_source, paths):
    """Drags `paths` from a real GTK drag source and drops them on the window."""
    source = subprocess.Popen([drag_source, *paths], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        wait_for_window("quarvel-drag-source")
        time.sleep(0.5)
        for step in (["mousemove", "1300", "90"], ["mousedown", "1"], ["mousemove", "1280", "95"],
                     ["mousemove", "1150", "200"], ["mousemove", "700", "400"], ["mousemove", "600", "420"],
                     ["mouseup", "1"]):
            subprocess.run(["xdotool"] + step, check=True)
            time.sleep(0.25)
        time.sleep(0.5)
    finally:
        source.terminate()
        source.wait()


def run(flows):
    """Runs each flow in a fresh temporary folder; prints PASS or FAIL and the count."""
    passed = failed = 0
    for flow in flows:
        with tempfile.TemporaryDirectory(prefix="qv-e2e-") as tmp:
            try:
                flow(tmp)
                passed += 1
                print(f"PASS {flow.__name__}", flush=True)
            except Exception:
                failed += 1
                print(f"FAIL {flow.__name__}", flush=True)
                traceback.print_exc()
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0
