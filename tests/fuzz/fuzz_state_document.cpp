// SPDX-License-Identifier: GPL-3.0-or-later
// The state document's reader on any text. A document that reads must come back
// the same after the pretty writer, and its compact text must be valid JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workspace/state_document.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto state = quarvel::parse_workspace_state(text);
  if (!state) return 0;
  auto again = quarvel::parse_workspace_state(quarvel::workspace_state_to_pretty_json(*state));
  if (!again || *again != *state) std::abort();
  (void)nlohmann::json::parse(quarvel::workspace_state_to_json(*state));
  return 0;
}
