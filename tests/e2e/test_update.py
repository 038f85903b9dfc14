# SPDX-License-Identifier: GPL-3.0-or-later
"""Signed updates in the real window: a copy of the test build, in a scratch folder,
finds 1.4.0 on a local HTTPS server two seconds after start, refuses a release whose
signature was tampered with, and replaces itself with a signed one and restarts.

Usage: test_update.py PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
"""
import base64
import json
import os
import shutil
import signal
import stat
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from atspi import ENV as ACCESSIBLE, accessibility_bus, application, showing  # noqa: E402
from harness import check, program_window, run, window_ids  # noqa: E402
from webdriver import WebDriverError  # noqa: E402

PROGRAM, DRAG_SOURCE, DIST, OUT = sys.argv[1:5]
SERVER_SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "update_server.py")
MANIFEST_PATH = "/quarvel/updates/latest.json"
MODE = 0o751  # an unusual mode, to see that the installed file keeps it
BANNER = """
  const b = document.querySelector('.update-banner');
  return b && {text: b.querySelector('span').textContent,
               buttons: [...b.querySelectorAll('button')].map(x => [x.textContent, x.disabled])};"""


def wait_until(fn, what, timeout=30):
    deadline = time.time() + timeout
    while True:
        value = fn()
        if value:
            return value
        check(time.time() < deadline, f"timed out waiting for {what}")
        time.sleep(0.1)


def processes_running(path):
    """The processes whose program file is `path` (a replaced file reads "… (deleted)")."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if os.readlink(f"/proc/{pid}/exe") == path:
                found.append(int(pid))
        except OSError:
            pass
    return found


def proc_entries(pid, name):
    with open(f"/proc/{pid}/{name}", "rb") as f:
        return f.read().split(b"\0")


def ended(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(") ", 1)[1].startswith("Z")
    except FileNotFoundError:
        return True


class Release:
    """A local HTTPS update server offering 1.4.0 (the program with bytes appended, so
    that it runs after the restart) to a copy of the program in its own folder."""

    def __init__(self, tmp):
        self.tmp = tmp
        self.www = os.path.join(tmp, "www")
        os.makedirs(os.path.join(self.www, "quarvel", "updates"))
        subprocess.run([sys.executable, SERVER_SCRIPT, "prepare", tmp], check=True)
        self.log = os.path.join(tmp, "requests.log")
        port_file = os.path.join(tmp, "port")
        self.server = subprocess.Popen([sys.executable, SERVER_SCRIPT, "serve", self.www, tmp, port_file, self.log, "250"])
        wait_until(lambda: os.path.exists(port_file), "the update server")
        with open(port_file) as f:
            self.base = f"https://127.0.0.1:{f.read().strip()}"

        os.makedirs(os.path.join(tmp, "app"))
        self.copy = os.path.join(tmp, "app", "quarvel-test")
        shutil.copyfile(PROGRAM, self.copy)
        os.chmod(self.copy, MODE)
        with open(self.copy, "rb") as f:
            self.original = f.read()
        self.content = self.original + b"\0quarvel 1.4.0 release\n"
        self.path = os.path.join(self.www, "quarvel-1.4.0")
        with open(self.path, "wb") as f:
            f.write(self.content)
        subprocess.run(["minisign", "-S", "-s", os.path.join(tmp, "keys", "release.key"), "-m", self.path,
                        "-t", "quarvel 1.4.0"], check=True, stdout=subprocess.DEVNULL, stdin=subprocess.DEVNULL)
        with open(self.path + ".minisig") as f:
            self.minisig = f.read()

        self.data = os.path.join(tmp, "data")
        os.makedirs(self.data)
        with open(os.path.join(tmp, "keys", "release.pub"), "rb") as f:
            pubkey = base64.b64encode(f.read()).decode()
        self.env = {"QUARVEL_TEST_UPDATE_ENDPOINT": self.base + MANIFEST_PATH, "QUARVEL_TEST_UPDATE_PUBKEY": pubkey,
                    "QUARVEL_TEST_UPDATE_CA": os.path.join(tmp, "tls", "ca.pem"),
                    "QUARVEL_E2E_RESTART_MARK": "kept across the restart"}

    def offer(self, minisig):
        manifest = {"version": "1.4.0", "notes": "A release for the tests",
                    "artifacts": [{"target": "linux-x86_64", "url": f"{self.base}/quarvel-1.4.0",
                                   "size": len(self.content), "minisig": minisig}]}
        with open(os.path.join(self.www, MANIFEST_PATH.lstrip("/")), "w") as f:
            json.dump(manifest, f)

    def requests(self, path):
        """When `path` was asked for, in order."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [float(t) for t, p in (line.split(" ", 1) for line in f.read().splitlines()) if p == path]

    def expect_program(self, content):
        with open(self.copy, "rb") as f:
            check(f.read() == content, "the program file is not what it should be")
        check(stat.S_IMODE(os.stat(self.copy).st_mode) == MODE, f"mode {oct(os.stat(self.copy).st_mode)}")
        left = os.listdir(os.path.dirname(self.copy))
        check(left == [os.path.basename(self.copy)], f"beside the program: {left}")

    def close(self):
        for pid in processes_running(self.copy):
            os.kill(pid, signal.SIGTERM)
        self.server.terminate()
        self.server.wait(timeout=10)


def wait_for_banner(page):
    return page.wait(BANNER, what="the update notice")


def banner_after_two_seconds_a_tampered_signature_and_later(tmp):
    release = Release(tmp)
    try:
        release.offer(release.minisig.replace("trusted comment: quarvel 1.4.0", "trusted comment: quarvel 1.4.0 final"))
        with accessibility_bus(), program_window(release.copy, release.data, OUT, "update-refused",
                                                 env={**release.env, **ACCESSIBLE}) as page:
            # Not shown before the check: at load the page has not asked yet, so nothing shows.
            asked_at_load, shown_at_load = release.requests(MANIFEST_PATH), page.js(BANNER)
            began = page.js("return performance.timeOrigin") / 1000
            if not asked_at_load:
                check(shown_at_load is None, f"a notice before the check: {shown_at_load}")
            shown = wait_for_banner(page)
            check(shown == {"text": "Update available: v1.4.0", "buttons": [["Update Now", False], ["Later", False]]},
                  f"notice {shown}")
            asked = release.requests(MANIFEST_PATH)
            check(len(asked) == 1, f"the page checked {len(asked)} times")
            # The check comes two seconds after the notice is mounted, so never sooner after the page began.
            check(asked[0] - began >= 1.95, f"checked {asked[0] - began:.2f} s after the page began")
            # Assistive technology reads the notice as a status.
            showing(application("quarvel-test"), "status bar", text="Update available: v1.4.0")
            page.screenshot("offered")

            page.click("Update Now")
            wait_until(lambda: release.requests("/quarvel-1.4.0"), "the download")
            page.wait("const b = document.querySelector('.update-banner button');"
                      "return b && b.textContent === 'Update Now' && !b.disabled", what="'Update Now' to come back")
            check(len(release.requests(MANIFEST_PATH)) == 2, "'Update Now' made no check of its own")
            release.expect_program(release.original)
            page.screenshot("refused")

            page.click("Later")
            page.wait("return !document.querySelector('.update-banner')", what="the notice to go")
    finally:
        release.close()


def update_now_replaces_the_copy_and_restarts_it(tmp):
    release = Release(tmp)
    try:
        release.offer(release.minisig)
        with program_window(release.copy, release.data, OUT, "update-installed", env=release.env,
                            args=["--e2e-restart-argument"]) as page:
            wait_for_banner(page)
            [old] = processes_running(release.copy)
            old_args, old_env = proc_entries(old, "cmdline"), set(proc_entries(old, "environ"))
            checks = len(release.requests(MANIFEST_PATH))
            try:
                page.click("Update Now")
            except (WebDriverError, OSError):
                pass  # the program may be gone before the click is answered
            new = wait_until(lambda: [p for p in processes_running(release.copy) if p != old], "the restarted program", 60)
            release.expect_program(release.content)
            check(proc_entries(new[0], "cmdline") == old_args, f"arguments {proc_entries(new[0], 'cmdline')}")
            check(set(proc_entries(new[0], "environ")) == old_env, "the environment differs")
            wait_until(lambda: ended(old), "the old program to end")
            # The restarted program shows its window, and its page checks again (Update Now's check was one).
            wait_until(lambda: window_ids("Quarvel"), "the restarted window")
            wait_until(lambda: len(release.requests(MANIFEST_PATH)) >= checks + 2, "the restarted page's check")
            time.sleep(0.5)  # for the screenshot only
            subprocess.run(["import", "-window", "root", os.path.join(OUT, "update-installed-restarted.png")], check=False)
            for pid in new:
                os.kill(pid, signal.SIGTERM)
            wait_until(lambda: not processes_running(release.copy), "the restarted program to end")
    finally:
        release.close()


if __name__ == "__main__":
    os.makedirs(OUT, exist_ok=True)
    sys.exit(run([banner_after_two_seconds_a_tampered_signature_and_later, update_now_replaces_the_copy_and_restarts_it]))
