#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Installs what is missing, builds everything with the ci preset (into build/ci,
# where any compiler warning fails the build) and runs every test; then runs every
# test program but the shell's under AddressSanitizer and UBSan without optimisation
# (tools/asan.sh, into build/asan) and under ThreadSanitizer (tools/tsan.sh, into
# build/tsan), and builds the fuzz targets with clang and runs each for a short
# while on its seeds (tools/fuzz.sh, into build/fuzz).
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh
cmake --preset ci
cmake --build --preset ci -j "$(nproc)"
ctest --preset ci -j "$(nproc)"
# Without optimisation nothing is inlined that need not be: the vector builds of
# the engine must give the same bits there too. Any sanitizer finding stops the run.
bash tools/asan.sh base_tests engine_tests packer_tests workspace_tests store_tests commands_tests
bash tools/tsan.sh
bash tools/fuzz.sh 20
checks=0
bash tools/check-format.sh || checks=1
bash tools/lint.sh || checks=1
exit "$checks"
