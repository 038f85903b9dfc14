// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bodies of the workspace commands: each loads the state document (or the default
// one), changes or reads it, and saves it where it changed. Bodies that write
// state.json hold the workspace's write lock from load to save, so overlapping
// commands on one workspace never lose each other's changes, whether they run in
// this process or in another (a second window, the command host). They run on a
// blocking worker.
#include <string>

#include "base/app_error.h"
#include "workspace/state_document.h"

namespace quarvel {

// Creates the state folder with its cache and thumbnail folders and the run lock,
// and saves the document as loaded.
Status init_workspace_body(const std::string& workspace_path);

Result<WorkspaceState> load_workspace_body(const std::string& workspace_path);

// Writes `state` in place of the document, merged with what others wrote since
// the copy it was made from (merge_saved_state): nothing another window or process
// added is dropped, and nothing needs to be loaded again. Replaces a document on
// disk that is no document this reader takes.
Status save_state_body(const std::string& workspace_path, WorkspaceState state);

// The file's entry, made when it has none (not saved).
Result<SourceState> get_source_state_body(const std::string& workspace_path, const std::string& relative_path);

// Appends the version to the file's entry and saves; a document that would pass its
// reader's limit is not written.
Status add_version_body(const std::string& workspace_path, const std::string& relative_path, ImageVersion version);

// Copies the file (read beneath the workspace, never through a link) into the
// cache under the name its SHA-256 gives, and returns that name. A backup already
// there with other bytes is never replaced.
Result<std::string> backup_original_body(const std::string& workspace_path, const std::string& relative_path);

}  // namespace quarvel
