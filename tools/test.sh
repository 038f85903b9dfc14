#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything with the ci preset (into build/ci,
# where any compiler warning fails the build) and runs every test; then builds the
# engine tests without optimisation and with AddressSanitizer and UBSan (the asan
# preset, into build/asan) and runs them, and builds the fuzz targets with clang
# and runs each for a short while on its seeds (tools/fuzz.sh, into build/fuzz); last
# the layout and the linters (tools/check-format.sh, tools/lint.sh), each run whole
# before the result is told.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
# Without optimisation nothing is inlined that need not be: the vector builds of
# the engine must give the same bits there too. Any sanitizer finding stops the run.
cmake --preset asan
cmake --build --preset asan -j "$(nproc)" --target engine_tests
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 build/asan/tests/engine_tests --gtest_brief=1
bash tools/fuzz.sh 20
checks=0
bash tools/check-format.sh || checks=1
bash tools/lint.sh || checks=1
exit "$checks"
