#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The command host's interface: answer on stdout as one JSON line, exit 0 / 1 / 2.
set -u
invoke="$1"
data=$(mktemp -d)
trap 'rm -rf "$data"' EXIT
failures=0
check() {  # name expected-exit expected-stdout -- command...
  local name=$1 want_code=$2 want_out=$3
  shift 3
  local out code
  out=$("$@" 2>/dev/null)
  code=$?
  if [ "$code" != "$want_code" ] || [ "$out" != "$want_out" ]; then
    echo "FAIL $name: exit $code (want $want_code), stdout '$out' (want '$want_out')"
    failures=$((failures + 1))
  else
    echo "ok   $name"
  fi
}
check "unknown command" 2 '"Command no_such_command not found"' "$invoke" --data-dir "$data" no_such_command
check "setting round trip (set)" 0 'null' "$invoke" --data-dir "$data" set_app_setting '{"key":"outline_color","value":"#110602"}'
check "setting round trip (get)" 0 '"#110602"' "$invoke" --data-dir "$data" get_app_setting '{"key":"outline_color"}'
echo '{"key":"missing"}' > "$data/args.json"
check "args from a file" 0 'null' "$invoke" --data-dir "$data" get_app_setting "@$data/args.json"
check "invalid args" 1 '"invalid args `key` for command `get_app_setting`: command get_app_setting missing required key key"' \
  "$invoke" --data-dir "$data" get_app_setting
# A request longer than the limit (257 MiB) is refused before it is read as JSON.
truncate -s $((257 * 1024 * 1024 + 1)) "$data/huge.json"
refused=$("$invoke" --data-dir "$data" get_app_setting "@$data/huge.json" 2>&1 >/dev/null)
case "$?:$refused" in
  "2:quarvel-invoke: invalid message: the request is 269484033 bytes long, more than 257 MiB, the limit for it") echo "ok   oversized request" ;;
  *) echo "FAIL oversized request: '${refused:0:200}'"; failures=$((failures + 1)) ;;
esac
rm -f "$data/huge.json"
check "default data dir" 0 '[]' "$invoke" get_projects
[ -f "$data/quarvel.db" ] || { echo "FAIL quarvel.db not created in the data dir"; failures=$((failures + 1)); }
# A byte answer prints as its array of numbers: here the PNG of a 1 x 1 preview.
echo 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR4nGMQUDD4DwACBAFgjby7cQAAAABJRU5ErkJggg==' | base64 -d > "$data/one.png"
preview=$("$invoke" --data-dir "$data" downscale_preview_command \
  "{\"inputPath\":\"$data/one.png\",\"targetWidth\":0,\"targetHeight\":0,\"autoTrim\":false}" 2>/dev/null)
case "$preview" in
  "[137,80,78,71,13,10,26,10,"*"]") echo "ok   byte answer" ;;
  *) echo "FAIL byte answer: stdout '${preview:0:60}'"; failures=$((failures + 1)) ;;
esac
exit $failures
