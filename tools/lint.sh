#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The linters: clang-tidy-19 over the C++ of src/ (.clang-tidy: its bug-prone checks
# fail the run, the functions' cognitive complexity is reported), with the compile
# commands of build/ci, and eslint over the page (ui/eslint.config.js: TypeScript's
# recommended rules and React's hooks rules).
#   tools/lint.sh            both
#   tools/lint.sh cpp [FILE...]   clang-tidy alone, on the files given or every .cpp of src/
#   tools/lint.sh page       eslint alone
set -euo pipefail
cd "$(dirname "$0")/.."
what=${1:-all}
[ $# -gt 0 ] && shift
failed=0

lint_cpp() {
  [ -f build/ci/compile_commands.json ] || cmake --preset ci >/dev/null
  local report
  report=$(mktemp)
  # run-clang-tidy reads the files from the compile commands; its exit status is
  # not used, the counts below decide.
  if [ $# -gt 0 ]; then
    clang-tidy-19 -p build/ci --quiet "$@" >"$report" 2>&1 || true
  else
    run-clang-tidy-19 -p build/ci -j "$(nproc)" -quiet "$PWD/src/.*\.cpp\$" >"$report" 2>&1 || true
  fi
  # A header's finding is printed once for every file that includes it: count each once.
  local findings
  findings=$(grep -E '^/.*: (warning|error): ' "$report" | sort -u)
  local bugs complex
  bugs=$(grep -cE '\[bugprone-|\[clang-diagnostic-' <<<"$findings" || true)
  complex=$(grep -c 'readability-function-cognitive-complexity' <<<"$findings" || true)
  grep -E '\[bugprone-|\[clang-diagnostic-' <<<"$findings" | sed "s|^$PWD/||" || true
  grep 'readability-function-cognitive-complexity' <<<"$findings" | sed "s|^$PWD/||" || true
  echo "lint cpp: $bugs bug-prone findings, $complex functions above the cognitive complexity threshold"
  rm -f "$report"
  [ "$bugs" = 0 ] || failed=1
}

lint_page() {
  [ -d ui/node_modules ] || (cd ui && npm ci)
  if (cd ui && npx eslint --max-warnings 0 .); then
    echo "lint page: no findings"
  else
    echo "lint page: eslint found the problems above"
    failed=1
  fi
}

case "$what" in
  cpp) lint_cpp "$@" ;;
  page) lint_page ;;
  all) lint_cpp; lint_page ;;
  *) echo "usage: tools/lint.sh [cpp [FILE...] | page]" >&2; exit 2 ;;
esac
exit "$failed"
