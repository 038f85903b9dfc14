// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The batch manifest (W/.quarvel/cache/batch_manifest.json): which backup in the
// cache folder holds the original of each file the last batch run overwrote, and
// the revert that copies those originals back.
#include <cstdint>
#include <filesystem>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/app_error.h"
#include "base/file_replace.h"

namespace quarvel {

inline constexpr std::string_view kBatchManifestName = "batch_manifest.json";

// One file a batch run backed up: its path exactly as the run was given it, and the
// backup's file name inside the cache folder.
struct BackupEntry {
  std::string input_path;
  std::string backup_name;
  bool operator==(const BackupEntry&) const = default;
};

struct BatchRevertResult {
  std::uint64_t reverted = 0;
  std::uint64_t failed = 0;
  std::vector<std::string> errors;  // one per failed entry, in visiting order
  bool operator==(const BatchRevertResult&) const = default;
};

// W/.quarvel/cache and W/.quarvel/cache/batch_manifest.json, joined to W as given.
std::filesystem::path batch_cache_dir(std::string_view workspace_path);
std::filesystem::path batch_manifest_path(std::string_view workspace_path);

// The manifest's text: a two-space indented JSON object, "{}" when empty, no line
// feed after the closing brace. An input path noted more than once keeps its first
// backup, the one taken before the run changed the file.
std::string batch_manifest_text(std::span<const BackupEntry> entries);

// Replaces the manifest through a temporary file and a rename. The cache folder is
// not created; a failure is Io.
Status write_batch_manifest(std::string_view workspace_path, std::span<const BackupEntry> entries);
// The same, for a run that rewrites the manifest after every file: `manifest` is
// the manifest path's RewrittenFile.
Status write_batch_manifest(RewrittenFile& manifest, std::span<const BackupEntry> entries);

// One JSON object whose values are all strings, nothing but JSON whitespace after
// it and no byte-order mark before it; a repeated key keeps its last value. Json on
// any other text.
Result<std::map<std::string, std::string>> read_batch_manifest(std::string_view text);

// True when the file system reports anything at the manifest path.
bool batch_manifest_exists(std::string_view workspace_path);

// Whether `name` has the form of a backup name: sixteen lower-case hexadecimal digits
// followed by "_original.png" (so it never leaves the cache folder).
bool is_backup_name(std::string_view name);

// Whether a batch run may overwrite `file`, and a revert write to it: the file lies
// inside the workspace folder (symbolic links of its folders resolved) and outside
// the workspace's own .quarvel folder. Gives the file's resolved absolute path, the
// same for every spelling of one file; InvalidParameter when it lies elsewhere or
// either text holds a NUL byte.
Result<std::filesystem::path> resolve_workspace_file(std::string_view workspace_path, std::string_view file);

// Copies every recorded backup back over its file, checking first that the entry
// names a backup, that its file lies in the workspace, and that the backup's
// SHA-256 begins with its name's digits; then deletes the manifest. An entry whose
// backup is missing while its file still hashes to the name (a run cut short before
// it touched the file) needs nothing and counts as reverted. Afterwards the
// manifest lists exactly the entries that failed, and is deleted when none did.
// Fails as a whole only when the manifest is missing (Processing), unreadable or
// behind a linked state folder (Io), or malformed (Json).
Result<BatchRevertResult> batch_revert_body(std::string_view workspace_path);

// {"reverted":…,"failed":…,"errors":[…]}
std::string batch_revert_result_json(const BatchRevertResult& result);

}  // namespace quarvel
