// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The batch manifest (W/.quarvel/cache/batch_manifest.json): which backup in the
// cache folder holds the original of each file the last batch run overwrote; the
// journal beside it that keeps a run's record current while it goes on; and the
// revert that copies those originals back.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/app_error.h"
#include "base/file_identity.h"
#include "base/open_folder.h"
#include "workspace/workspace_folder.h"

namespace quarvel {

inline constexpr std::string_view kBatchManifestName = "batch_manifest.json";
inline constexpr std::string_view kBatchJournalName = "batch_manifest.journal";

// One file a batch run backed up: its path exactly as the run was given it, the
// backup's file name inside the cache folder (or the created marker of a file the run
// created), and the identity of the file the run wrote there, once it is known. A
// revert touches a file only while it is still that file: a manifest that came with a
// folder from elsewhere cannot name the files of this disk by what they are here.
struct BackupEntry {
  std::string input_path;
  std::string backup_name;
  std::optional<FileIdentity> written = std::nullopt;
  bool operator==(const BackupEntry&) const = default;
};

// An entry's value in the manifest and the journal: the backup name (or created
// marker), then, once known, " written " and the identity (identity_text). A reader
// that knows only backup names refuses such a value and leaves the file alone.
std::string manifest_value(const BackupEntry& entry);
BackupEntry manifest_entry(std::string input_path, std::string_view value);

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
// backup, the one taken before the run changed the file, and the identity noted last,
// that of the file written last.
std::string batch_manifest_text(std::span<const BackupEntry> entries);
// The bytes one more entry (with a path not listed yet) adds to that text.
std::uint64_t manifest_entry_size(const BackupEntry& entry);

// The entries of the manifest in `cache` followed by `entries`: a run's record that
// keeps the runs before it revertable. A manifest that is missing or unreadable
// gives none.
std::vector<BackupEntry> with_previous_manifest(const OpenFolder& cache, std::span<const BackupEntry> entries);

// Replaces the manifest through a temporary file and a rename. The cache folder is
// not created; a failure is Io, and a manifest larger than its reader accepts
// (kDocumentSizeLimit) is not written.
Status write_batch_manifest(const OpenFolder& cache, std::span<const BackupEntry> entries);
Status write_batch_manifest(std::string_view workspace_path, std::span<const BackupEntry> entries);

// One JSON object whose values are all strings, nothing but JSON whitespace after
// it and no byte-order mark before it; a repeated key keeps its last value. Json on
// any other text.
Result<std::map<std::string, std::string>> read_batch_manifest(std::string_view text);

// The record of a run in progress, at a cost that does not grow with the run: each
// entry is appended to the journal beside the manifest and flushed before its file
// is overwritten, and the manifest is written in its documented form once, at the
// end. Nothing is created before the first entry.
class BatchJournal {
 public:
  explicit BatchJournal(OpenFolder cache) : cache_(std::move(cache)) {}
  BatchJournal(const BatchJournal&) = delete;
  BatchJournal& operator=(const BatchJournal&) = delete;
  ~BatchJournal();

  // Lists the entry, durably unless `flush` is false (a later entry's flush, or the
  // manifest's, makes it durable then). Io when it cannot, or when the manifest would
  // then be larger than its reader accepts (naming the manifest, the limit and the
  // file); the journal then holds what it held before.
  Status append(const BackupEntry& entry, bool flush = true);
  // Takes the last entry back, for a file that is left as it is after all.
  void retract_last();
  // Writes the manifest of every entry listed after those of the manifest there, then
  // removes the journal. A run that listed nothing leaves the manifest as it is.
  Status finish();

 private:
  OpenFolder cache_;
  int fd_ = -1;
  std::uint64_t journal_size_ = 0;  // the bytes of whole entries
  std::uint64_t manifest_size_ = 2;
  std::vector<BackupEntry> entries_;
  std::vector<std::uint64_t> grown_by_;  // what each entry added to manifest_size_
  std::unordered_set<std::string> listed_;
  std::optional<AppError> broken_;  // a failed line that could not be taken back
};

// The entries of a journal's text: one JSON array [input path, value] per line;
// a line cut short by a crash, or otherwise unreadable, lists nothing.
std::vector<BackupEntry> read_batch_journal(std::string_view text);

// Where a run that did not finish left its journal in `cache` (the workspace's),
// writes the manifest from it (after the previous manifest's entries; one that lists
// nothing leaves the manifest as it is) and removes it. Then removes the temporary files that
// killed runs, reverts and saves left in the state and cache folders and in the
// folders of the files the manifest lists (remove_dead_writers_temporaries). The
// caller holds the workspace's run lock.
Status recover_batch_journal(const WorkspaceFolder& workspace, const OpenFolder& cache);

// True when there is a run to revert: the file system reports anything at the
// manifest path, or a journal is there. A journal left by a run that did not
// finish becomes the manifest here, unless a run is going on.
bool batch_manifest_exists(std::string_view workspace_path);

// Whether `name` has the form of a backup name: sixteen lower-case hexadecimal digits
// followed by "_original.png" (so it never leaves the cache folder).
bool is_backup_name(std::string_view name);

// A file a batch run created (the PNG result of a JPEG, beside it) is listed in the
// manifest under its own path with the value "created:" and the SHA-256 of the bytes
// written, in place of a backup name: a revert deletes it while it still holds them.
// A reader that knows only backup names refuses the value and leaves the file.
std::string created_marker(std::span<const std::uint8_t> bytes);
// The 64 hexadecimal digits of a created marker, or empty when `value` is none.
std::string_view created_hash(std::string_view value);

// Copies every recorded backup back over its file, checking first that the entry
// names a backup, that its file lies in the workspace, that the file is still the
// one the run wrote (the entry's identity: a file changed since, or never written by
// a run of this disk, is kept and reported, and its entry dropped), and that the
// backup's SHA-256 begins with its name's digits; then deletes the manifest. An
// entry whose file still hashes to the name (a run cut short before it touched the
// file, or one whose backup could not be made) needs nothing and counts as
// reverted: its backup may be missing, or even hold another file's bytes. A file
// that is gone is never made again. Afterwards the manifest lists exactly the
// entries that failed and a later revert may yet finish, and is deleted when none
// did. A file the run created is deleted while it is the file the run wrote and
// holds its bytes; one that is gone counts as reverted, one changed since is kept
// and reported. A manifest with more entries than there are files in the folders it
// names cannot be a run's record and is refused whole (Processing), touching nothing.
// Holds the workspace's run lock, and first turns a journal left by a run that did
// not finish into the manifest. Fails as a whole only when the manifest is missing
// (Processing), unreadable or behind a linked state folder (Io), malformed (Json),
// or when a run holds the workspace (Processing kRunBusyText).
Result<BatchRevertResult> batch_revert_body(std::string_view workspace_path);

// {"reverted":…,"failed":…,"errors":[…]}
std::string batch_revert_result_json(const BatchRevertResult& result);

}  // namespace quarvel
