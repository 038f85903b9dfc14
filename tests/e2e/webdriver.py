# SPDX-License-Identifier: GPL-3.0-or-later
"""A small WebDriver client over urllib, and a session on the Quarvel test build."""
import json
import os
import signal
import socket
import subprocess
import time
import urllib.error
import urllib.request


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class WebDriverError(Exception):
    pass


class Session:
    """Starts WebKitWebDriver, which starts the program, and drives its one window."""

    def __init__(self, binary, env, prefix=(), args=()):
        """`prefix` runs the driver, and so the program, through another command
        (such as setpriv, to run as another user); `args` are the program's arguments."""
        self.port = free_port()
        self.driver = subprocess.Popen(
            [*prefix, "WebKitWebDriver", "--host=127.0.0.1", f"--port={self.port}"], start_new_session=True,
            env=env, stdout=subprocess.DEVNULL, stderr=None if env.get("QUARVEL_E2E_SHOW_STDERR") else subprocess.DEVNULL)
        self.base = f"http://127.0.0.1:{self.port}"
        deadline = time.time() + 20
        while True:
            try:
                self._request("GET", "/status")
                break
            except (urllib.error.URLError, ConnectionError):
                if time.time() > deadline:
                    raise
                time.sleep(0.1)
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": list(args)}}}}
        self.id = self._request("POST", "/session", caps)["sessionId"]

    def _request(self, method, path, body=None, timeout=120):
        data = json.dumps(body).encode() if body is not None else None
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as r:
                return json.loads(r.read() or b"null")["value"] if path != "/status" else None
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def cmd(self, method, path, body=None):
        return self._request(method, f"/session/{self.id}{path}", body)

    def run(self, script, *args):
        """Runs an async function body; `done(value)` ends it. Returns the value."""
        wrapped = "const done = arguments[arguments.length - 1];" + script
        return self.cmd("POST", "/execute/async", {"script": wrapped, "args": list(args)})

    def call(self, expression):
        """Awaits one expression of the page's bridge (`qv` is the bridge); returns
        {"ok": value} or {"error": value exactly as rejected}."""
        return self.run(
            "const qv = window.quarvelTest;"
            f"Promise.resolve().then(() => {expression})"
            ".then(v => done({ok: v === undefined ? null : v}), e => done({error: typeof e === 'string' ? e : String(e)}));")

    def wait_for_bridge(self, timeout=20):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if self.cmd("POST", "/execute/sync", {"script": "return !!window.quarvelTest", "args": []}):
                return
            time.sleep(0.1)
        raise WebDriverError("the page's bridge never appeared")

    def close(self):
        try:
            self.cmd("DELETE", "")
        except Exception:
            pass
        # The driver's own process group: the prefix's command may not pass signals on.
        try:
            os.killpg(self.driver.pid, signal.SIGTERM)
            self.driver.wait(timeout=10)
        except Exception:
            try:
                os.killpg(self.driver.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass


def program_env(data_home):
    env = dict(os.environ)
    env["XDG_DATA_HOME"] = data_home
    env["NO_AT_BRIDGE"] = "1"
    return env
