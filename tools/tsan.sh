#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The threaded test programs under ThreadSanitizer: see tools/sanitize.sh.
exec bash "$(dirname "$0")/sanitize.sh" tsan "$@"
