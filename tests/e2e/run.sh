#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs one real-window test script: under Xvfb (and a private D-Bus session) when
# no display is set. Usage: run.sh SCRIPT PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
script="$1"
shift
# Debian's interpreter: the accessibility tests read the tree through its python3-pyatspi.
python=/usr/bin/python3
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- "$python" "$here/$script" "$@"
fi
exec "$python" "$here/$script" "$@"
