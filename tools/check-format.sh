#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Fails when a C++ file is not laid out as .clang-format says (clang-format-19):
#   tools/check-format.sh [FILE...]    the files given, or every tracked .cpp and .h
#   tools/check-format.sh --fix [FILE...]  rewrites them in place instead
set -euo pipefail
cd "$(dirname "$0")/.."
format=clang-format-19
fix=0
if [ "${1:-}" = "--fix" ]; then fix=1; shift; fi
if [ $# -gt 0 ]; then files=("$@"); else mapfile -t files < <(git ls-files '*.cpp' '*.h'); fi
if [ "$fix" = 1 ]; then
  printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$format" -i
  exit 0
fi
# --dry-run -Werror names each file and line that would change, and fails on any.
report=$(mktemp)
trap 'rm -f "$report"' EXIT
if printf '%s\0' "${files[@]}" | xargs -0 -P "$(nproc)" -n 16 "$format" --dry-run -Werror 2>"$report"; then
  echo "check-format: ${#files[@]} files laid out as .clang-format says"
else
  grep ': error:' "$report" | cut -d: -f1 | sort -u | sed 's/^/check-format: not formatted: /'
  echo "check-format: $(grep -c ': error:' "$report") places in $(grep ': error:' "$report" | cut -d: -f1 | sort -u | wc -l)" \
       "files differ (tools/check-format.sh --fix FILE... lays them out)"
  exit 1
fi
