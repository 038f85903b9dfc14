#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything with the ci preset (into build/ci,
# where any compiler warning fails the build) and runs every test; then runs the
# engine's tests under AddressSanitizer and UBSan without optimisation (tools/asan.sh,
# into build/asan) and the base and workspace tests under ThreadSanitizer
# (tools/tsan.sh, into build/tsan); builds the fuzz targets with clang and runs each
# for a short while on its seeds (tools/fuzz.sh, into build/fuzz); and last checks the
# C++ layout (tools/check-format.sh) and lints the page (tools/lint.sh page).
# The README's Sanitizers section says how to run the other programs under them.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
# Without optimisation nothing is inlined that need not be: the vector builds of
# the engine must give the same bits there too. Any sanitizer finding stops the run.
bash tools/asan.sh engine_tests
bash tools/tsan.sh base_tests workspace_tests
bash tools/fuzz.sh 20
bash tools/check-format.sh
bash tools/lint.sh page
