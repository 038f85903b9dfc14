#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds Quarvel (release preset) and starts it; under Xvfb when no display is set.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ "$(id -u)" = 0 ]; then "$root/tools/install-deps.sh"; fi
cmake --preset release -S "$root" >/dev/null
cmake --build "$root/build/release" --target quarvel
program="$root/build/release/src/shell/quarvel"
if [ -z "${DISPLAY:-}" ]; then
  echo "No display: starting Quarvel under Xvfb (xvfb-run -a)." >&2
  exec xvfb-run -a -s "-screen 0 1400x1000x24" "$program"
fi
exec "$program"
