#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Every test program under AddressSanitizer and UBSan: see tools/sanitize.sh.
exec bash "$(dirname "$0")/sanitize.sh" asan "$@"
