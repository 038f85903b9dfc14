// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Hooks that only a test build honours (built with QUARVEL_TEST_HOOKS): the
// variable QUARVEL_TEST_FAIL names one start-up step to fail, and the
// QUARVEL_TEST_UPDATE_* variables point the updater at a test server.
#include "shell/updater/updater_plugin.h"

namespace quarvel::app {

// True when this is a test build.
bool test_build();
// True when a test build was asked to fail the named step.
bool test_hook(const char* step);
// The updater's endpoint, public key and extra certificate authority from
// QUARVEL_TEST_UPDATE_ENDPOINT, _PUBKEY and _CA in a test build; none otherwise.
shell::UpdaterOverrides updater_test_overrides();

}  // namespace quarvel::app
