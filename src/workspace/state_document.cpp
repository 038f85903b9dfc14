// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/state_document.h"

#include "base/json_write.h"

namespace quarvel {

Result<WorkspaceState> parse_workspace_state(std::string_view text) {
  auto state = json_read::read_text<WorkspaceState>(text);
  // The reader's failure becomes a Json AppError, as the header promises for the file text.
  if (!state) return fail(AppError::json(std::move(state.error())));
  return std::move(*state);
}

json_read::Read<WorkspaceState> workspace_state_from_json(const nlohmann::json& value) {
  // Unlike parse_workspace_state, this returns the reader's own error, so the caller gets its
  // cause text.
  return json_read::read<WorkspaceState>(value);
}

json_read::Read<ImageVersion> image_version_from_json(const nlohmann::json& value) {
  return json_read::read<ImageVersion>(value);
}

// The pretty layout is the one written to state.json.
std::string workspace_state_to_pretty_json(const WorkspaceState& state) { return to_pretty_json(json_of(state)); }

std::string workspace_state_to_json(const WorkspaceState& state) { return record_json(state); }

std::string source_state_to_json(const SourceState& source) { return record_json(source); }

}  // namespace quarvel
