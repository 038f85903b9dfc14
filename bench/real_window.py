# SPDX-License-Identifier: GPL-3.0-or-later
"""What the real-window benchmarks share: the test harness on the import path, a display
(without one the script starts again under xvfb-run), and the program they run."""
import os
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "release")
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))

if not os.environ.get("DISPLAY"):
    os.execvp("xvfb-run", ["xvfb-run", "-a", "-s", "-screen 0 1400x1000x24", sys.executable] + sys.argv)


def argument(index, default):
    """The script's argument at `index`, or `default` when it was not given."""
    return sys.argv[index] if len(sys.argv) > index else default


PROGRAM = argument(1, os.path.join(BUILD, "src", "shell", "quarvel-test"))
