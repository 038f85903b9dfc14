# SPDX-License-Identifier: GPL-3.0-or-later
"""The accessibility tree of a running program, read through AT-SPI as assistive
technology reads it: its own bus, the program's page as roles, names and texts, and
buttons pressed through their action interface."""
import contextlib
import subprocess
import time

import pyatspi

BUS_LAUNCHER = "/usr/libexec/at-spi-bus-launcher"
# The program's environment for its toolkit to speak AT-SPI.
ENV = {"GTK_MODULES": "gail:atk-bridge", "NO_AT_BRIDGE": "0"}


@contextlib.contextmanager
def accessibility_bus():
    """The accessibility bus of this session, for as long as the block runs."""
    launcher = subprocess.Popen([BUS_LAUNCHER, "--launch-immediately"], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
    time.sleep(1)
    try:
        yield
    finally:
        launcher.terminate()
        launcher.wait(timeout=10)


class Node:
    """One object of the tree: its role, name and text (the text interface's content)."""

    def __init__(self, accessible):
        self.accessible = accessible
        self.role = accessible.getRoleName()
        self.name = accessible.name or ""
        try:
            self.text = accessible.queryText().getText(0, -1)
        except NotImplementedError:
            self.text = None
        self.attributes = dict(a.split(":", 1) for a in accessible.getAttributes() if ":" in a)
        self.focused = accessible.getState().contains(pyatspi.STATE_FOCUSED)

    def press(self):
        self.accessible.queryAction().doAction(0)

    def focus(self):
        self.accessible.queryComponent().grabFocus()

    def __repr__(self):
        return f"{self.role}({self.name!r}, {self.text!r})"


def application(name, timeout=20):
    deadline = time.time() + timeout
    while time.time() < deadline:
        desktop = pyatspi.Registry.getDesktop(0)
        for i in range(desktop.childCount):
            app = desktop.getChildAtIndex(i)
            if app is not None and app.name == name:
                return app
        time.sleep(0.2)
    raise AssertionError(f"no application {name} on the accessibility bus")


def page_nodes(app):
    """Every object below the application's web document, in tree order."""
    found, stack = [], [app]
    while stack:
        accessible = stack.pop()
        try:
            node = Node(accessible)
            children = [accessible.getChildAtIndex(i) for i in range(accessible.childCount)]
        except Exception:  # an object that went away while it was read
            continue
        found.append(node)
        stack.extend(child for child in reversed(children) if child is not None)
    for index, node in enumerate(found):
        if node.role == "document web":
            return found[index + 1:]
    return []


def wait_for(app, predicate, what, timeout=30):
    """Polls the page's tree until some node fits; gives that node."""
    deadline = time.time() + timeout
    while True:
        nodes = page_nodes(app)
        for node in nodes:
            if predicate(node):
                return node
        if time.time() > deadline:
            raise AssertionError(f"timed out waiting for {what}; the tree holds {nodes}")
        time.sleep(0.2)


def showing(app, role, text=None, name=None, starts=None, timeout=30):
    """Waits for a node of the role whose text (or name) is as given, or starts so."""
    def fits(node):
        if node.role != role:
            return False
        if text is not None and (node.text or "").strip() != text:
            return False
        if name is not None and node.name != name:
            return False
        return starts is None or (node.text or node.name).startswith(starts)
    return wait_for(app, fits, f"{role} {text or name or starts!r}", timeout)
