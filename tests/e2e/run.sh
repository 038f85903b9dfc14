#!/usr/bin/env bash
# Runs the real-window tests: under Xvfb (and a private D-Bus session) when no
# display is set. Usage: run.sh PROGRAM DRAG_SOURCE DIST_DIR OUT_DIR
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x1000x24" dbus-run-session -- python3 "$here/test_window.py" "$@"
fi
exec python3 "$here/test_window.py" "$@"
