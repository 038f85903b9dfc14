#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Builds test programs with a sanitizer preset and runs each, split into as many
# shards as there are jobs, run side by side; any report of the sanitizer and any
# failing test fails the run, and the failing shards' output is shown.
#   tools/sanitize.sh asan|tsan [PROGRAM...]
# asan: AddressSanitizer and UBSan, without optimisation, into build/asan; by default
# every test program. tsan: ThreadSanitizer, optimised, into build/tsan, without the
# shell; by default every test program but the shell's. JOBS sets the parallel jobs
# (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${1:?asan or tsan}
shift
all=(base_tests engine_tests packer_tests workspace_tests store_tests commands_tests)
case $preset in
  asan) all+=(shell_tests) ;;
  tsan) ;;
  *) echo "unknown preset $preset: asan or tsan" >&2; exit 2 ;;
esac
programs=("${@:-${all[@]}}")
jobs=${JOBS:-$(nproc)}
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
cmake --preset "$preset" >/dev/null
# The workspace and commands tests run the command host as a process of its own.
cmake --build --preset "$preset" -j "$jobs" --target "${programs[@]}" quarvel-invoke
logs=build/$preset/sanitize-logs
rm -rf "$logs" && mkdir -p "$logs"
for program in "${programs[@]}"; do
  start=$SECONDS
  pids=()
  for ((shard = 0; shard < jobs; shard++)); do
    (cd build/"$preset"/tests &&
      GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard ./"$program" --gtest_brief=1) \
      >"$logs/$program.$shard.log" 2>&1 &
    pids+=($!)
  done
  failed=0
  for shard in "${!pids[@]}"; do
    if ! wait "${pids[$shard]}"; then
      failed=1
      cat "$logs/$program.$shard.log"
    fi
  done
  if [ "$failed" -ne 0 ]; then
    echo "$preset $program: FAILED" >&2
    exit 1
  fi
  echo "$preset $program: passed in $((SECONDS - start)) s"
done
