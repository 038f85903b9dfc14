// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/test_hooks.h"

#include <cstdlib>
#include <cstring>

namespace quarvel::app {

#ifdef QUARVEL_TEST_HOOKS
bool test_build() { return true; }
// Exact match only: with QUARVEL_TEST_FAIL=build only the step asked as "build" fails, and unset
// means no step fails.
bool test_hook(const char* step) {
  const char* v = std::getenv("QUARVEL_TEST_FAIL");
  return v && std::strcmp(v, step) == 0;
}
shell::UpdaterOverrides updater_test_overrides() {
  // An unset or empty variable gives no override for that field.
  auto from_env = [](const char* name) -> std::optional<std::string> {
    const char* v = std::getenv(name);
    if (!v || !*v) return std::nullopt;
    return std::string(v);
  };
  return {from_env("QUARVEL_TEST_UPDATE_ENDPOINT"), from_env("QUARVEL_TEST_UPDATE_PUBKEY"),
          from_env("QUARVEL_TEST_UPDATE_CA")};
}
#else
// Outside a test build the environment is never read, no hook fires and the updater gets no
// overrides.
bool test_build() { return false; }
bool test_hook(const char*) { return false; }
shell::UpdaterOverrides updater_test_overrides() { return {}; }
#endif

}  // namespace quarvel::app
