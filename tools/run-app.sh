#!/usr/bin/env bash
# Installs what is missing, builds Quarvel and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"
if [ -x build/release/src/shell/quarvel ]; then
  if [ -z "${DISPLAY:-}" ]; then exec xvfb-run -a build/release/src/shell/quarvel; fi
  exec build/release/src/shell/quarvel
fi
# Without the window, run the command host on a sample request.
echo "Running the command host: set_app_setting, then get_app_setting"
data=$(mktemp -d)
build/release/quarvel-invoke --data-dir "$data" set_app_setting '{"key":"outline_color","value":"#110602"}'
build/release/quarvel-invoke --data-dir "$data" get_app_setting '{"key":"outline_color"}'
