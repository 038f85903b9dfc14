#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds the libFuzzer targets (clang-19, the "fuzz" preset) and runs each for a
# while on a scratch copy of its seed corpus: tools/fuzz.sh [seconds per target]
# [target...]. Findings land in build/fuzz/findings/<target>/; the seeds under
# tests/fuzz/corpus/ are only read. Fails when any target finds something.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-180}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(fuzz_state_document fuzz_batch_manifest fuzz_arguments fuzz_image_loaders)
bash tools/install-deps.sh
# A finding of UBSan ends the run as libFuzzer's crashes do.
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)"
status=0
for target in "${targets[@]}"; do
  work=build/fuzz/findings/$target
  mkdir -p "$work/corpus"
  echo "== $target: ${seconds}s (log: $work/log)"
  if ! build/fuzz/tests/fuzz/"$target" "$work/corpus" "tests/fuzz/corpus/$target" \
      -max_total_time="$seconds" -rss_limit_mb=3072 -max_len=65536 -print_final_stats=1 \
      -artifact_prefix="$work/" >"$work/log" 2>&1; then
    status=1
  fi
  tail -n 12 "$work/log"
done
exit $status
