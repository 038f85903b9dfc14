// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/batch_manifest.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "workspace/file_hash.h"

namespace quarvel::json_read {

template <>
struct RecordTraits<BatchRevertResult> {
  static constexpr std::string_view name = "BatchRevertResult";
  static constexpr auto fields() {
    using R = BatchRevertResult;
    return std::tuple{required("reverted", &R::reverted), required("failed", &R::failed),
                      required("errors", &R::errors)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel {

namespace {

constexpr std::string_view kBackupSuffix = "_original.png";
constexpr std::size_t kBackupDigits = 16;
constexpr std::string_view kCreatedPrefix = "created:";


// Whether the file's SHA-256 begins with the backup name's digits.
bool holds_original(const WorkspaceFile& file, std::string_view backup) {
  auto bytes = read_file_bytes(file.folder, file.name, kImageFileSizeLimit);
  return bytes && sha256_hex(*bytes).starts_with(backup.substr(0, kBackupDigits));
}

// Deletes a file a run created while it holds what the run wrote (its SHA-256 is
// `hash`); one already gone needs nothing. The error text says why it stays.
std::expected<void, std::string> remove_created(const WorkspaceFolder& folder, const std::string& path,
                                                std::string_view hash) {
  auto file = folder.locate(path);
  if (!file) return std::unexpected(fmt::format("Not removed: {}", file.error().message));
  if (auto info = file->folder.stat(file->name); !info) {
    if (info.error().value() == ENOENT) return {};
    return std::unexpected(fmt::format("{}: {}", path, os_error_text(info.error())));
  }
  auto bytes = read_file_bytes(file->folder, file->name, kImageFileSizeLimit);
  if (!bytes) return std::unexpected(fmt::format("{}: {}", path, bytes.error()));
  if (sha256_hex(*bytes) != hash)
    return std::unexpected(fmt::format("{} was changed after the batch run created it, and is kept", path));
  if (::unlinkat(file->folder.fd(), file->name.c_str(), 0) != 0)
    return std::unexpected(fmt::format("{}: {}", path, os_error_text(os_error())));
  (void)file->folder.sync();
  return {};
}

std::string journal_line(const BackupEntry& entry) {
  return "[" + json_string_text(entry.input_path) + "," + json_string_text(entry.backup_name) + "]\n";
}

}  // namespace

std::filesystem::path batch_cache_dir(std::string_view workspace_path) {
  return std::filesystem::path(std::string(workspace_path)) / kStateDirName / kCacheDirName;
}

std::filesystem::path batch_manifest_path(std::string_view workspace_path) {
  return batch_cache_dir(workspace_path) / kBatchManifestName;
}

std::string batch_manifest_text(std::span<const BackupEntry> entries) {
  std::unordered_set<std::string_view> listed;
  OrderedJson manifest = OrderedJson::object();
  for (const auto& entry : entries)
    if (listed.insert(entry.input_path).second)  // a path given twice keeps its first backup
      append_member(manifest, entry.input_path, entry.backup_name);
  return to_pretty_json(manifest);
}

// Its line `  "path": "name"` and the line break (or ",\n") that ends it.
std::uint64_t manifest_entry_size(const BackupEntry& entry) {
  return json_string_text(entry.input_path).size() + json_string_text(entry.backup_name).size() + 6;
}

Status write_batch_manifest(const OpenFolder& cache, std::span<const BackupEntry> entries) {
  const std::string text = batch_manifest_text(entries);
  const auto path = cache.path_of(kBatchManifestName);
  if (text.size() > kDocumentSizeLimit)
    return fail(AppError::io(fmt::format("The batch manifest {} would be larger than {}, the limit for it",
                                         path.string(), size_limit_text(kDocumentSizeLimit))));
  if (auto written = replace_file(cache, kBatchManifestName, text_bytes(text)); !written)
    return fail(AppError::io_at(path.string(), written.error()));
  return {};
}

Status write_batch_manifest(std::string_view workspace_path, std::span<const BackupEntry> entries) {
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) return fail(folder_error(folder.error()));
  auto cache = folder->cache_dir();
  if (!cache) return fail(folder_error(cache.error()));
  return write_batch_manifest(*cache, entries);
}

Result<std::map<std::string, std::string>> read_batch_manifest(std::string_view text) {
  auto map = json_read::read_text<std::map<std::string, std::string>>(text);
  if (!map) return fail(AppError::json(std::move(map.error())));
  return std::move(*map);
}

BatchJournal::~BatchJournal() {
  if (fd_ >= 0) ::close(fd_);
}

Status BatchJournal::append(const BackupEntry& entry) {
  if (broken_) return fail(*broken_);
  const auto journal = cache_.path_of(kBatchJournalName);
  const std::uint64_t grown = manifest_size_ + manifest_entry_size(entry);
  if (grown > kDocumentSizeLimit)
    return fail(AppError::io(fmt::format("The batch manifest {} would be larger than {}, the limit for it; {} is left "
                                         "untouched",
                                         cache_.path_of(kBatchManifestName).string(),
                                         size_limit_text(kDocumentSizeLimit), entry.input_path)));
  if (fd_ < 0) {
    // Emptied: a journal still there was left by an earlier run and is in the manifest now.
    fd_ = ::openat(cache_.fd(), std::string(kBatchJournalName).c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(AppError::io_at(journal.string(), os_error()));
    if (auto ec = cache_.sync()) return fail(AppError::io_at(journal.string(), ec));
  }
  const std::string line = journal_line(entry);
  std::error_code ec = write_all(fd_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  if (!ec && ::fdatasync(fd_) != 0) ec = os_error();
  if (ec) {
    // A line cut short must not run into the next one; where even that fails, no
    // later line can be trusted, so none is written.
    if (::ftruncate(fd_, static_cast<off_t>(journal_size_)) != 0) broken_ = AppError::io_at(journal.string(), ec);
    return fail(AppError::io_at(journal.string(), ec));
  }
  journal_size_ += line.size();
  manifest_size_ = grown;
  entries_.push_back(entry);
  return {};
}

void BatchJournal::retract_last() {
  if (entries_.empty()) return;
  journal_size_ -= journal_line(entries_.back()).size();
  manifest_size_ -= manifest_entry_size(entries_.back());
  entries_.pop_back();
  // The line need not be gone from the disk before the next: a revert finds its
  // file holding the original. Should it stay, no later line can be trusted.
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(journal_size_)) != 0)
    broken_ = AppError::io_at(cache_.path_of(kBatchJournalName).string(), os_error());
}

Status BatchJournal::finish() {
  QV_CHECK(write_batch_manifest(cache_, entries_));
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
    ::unlinkat(cache_.fd(), std::string(kBatchJournalName).c_str(), 0);
    (void)cache_.sync();
  }
  return {};
}

std::vector<BackupEntry> read_batch_journal(std::string_view text) {
  std::vector<BackupEntry> entries;
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    auto pair = json_read::read_text<std::vector<std::string>>(text.substr(start, end - start));
    if (pair && pair->size() == 2) entries.push_back({std::move((*pair)[0]), std::move((*pair)[1])});
  }
  return entries;
}

namespace {

// Removes what killed writers left where a run or a revert of this workspace writes:
// the state and cache folders, and the folder of every file the manifest lists
// (once for each folder as the manifest spells it). Whatever cannot be looked at is
// left for a later recovery.
void remove_temporaries_of_runs(const WorkspaceFolder& workspace, const OpenFolder& cache) {
  (void)remove_dead_writers_temporaries(cache);
  if (auto state = workspace.state_dir()) (void)remove_dead_writers_temporaries(*state);
  auto text = read_text_document(cache, kBatchManifestName);
  if (!text) return;
  auto manifest = read_batch_manifest(*text);
  if (!manifest) return;
  std::set<std::filesystem::path> spelled;
  std::vector<OpenFolder> swept;
  for (const auto& entry : *manifest) {
    if (!spelled.insert(std::filesystem::path(entry.first).parent_path()).second) continue;
    auto file = workspace.locate(entry.first);
    if (!file || std::any_of(swept.begin(), swept.end(), [&](auto& f) { return f.same_folder_as(file->folder); }))
      continue;
    (void)remove_dead_writers_temporaries(file->folder);
    swept.push_back(std::move(file->folder));
  }
}

}  // namespace

Status recover_batch_journal(const WorkspaceFolder& workspace, const OpenFolder& cache) {
  if (auto info = cache.stat(kBatchJournalName); !info) {
    if (info.error().value() != ENOENT)
      return fail(AppError::io_at(cache.path_of(kBatchJournalName).string(), info.error()));
  } else {
    QV_TRY(bytes, read_regular_file(cache, kBatchJournalName, kDocumentSizeLimit));
    const auto entries =
        read_batch_journal(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    QV_CHECK(write_batch_manifest(cache, entries));
    ::unlinkat(cache.fd(), std::string(kBatchJournalName).c_str(), 0);
    (void)cache.sync();
  }
  remove_temporaries_of_runs(workspace, cache);
  return {};
}

bool batch_manifest_exists(std::string_view workspace_path) {
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) return false;
  auto cache = folder->cache_dir();
  if (!cache) return false;
  if (cache->stat(kBatchJournalName)) {
    // A run's journal: the run goes on, or it was cut short and its record is rebuilt now.
    if (auto state = folder->state_dir())
      if (auto lock = BatchRunLock::take(*state)) (void)recover_batch_journal(*folder, *cache);
    return true;
  }
  return cache->stat(kBatchManifestName).has_value();
}

std::string created_marker(std::span<const std::uint8_t> bytes) {
  return std::string(kCreatedPrefix) + sha256_hex(bytes);
}

std::string_view created_hash(std::string_view value) {
  if (!value.starts_with(kCreatedPrefix)) return {};
  value.remove_prefix(kCreatedPrefix.size());
  if (value.size() != 64) return {};
  for (char c : value)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return {};
  return value;
}

bool is_backup_name(std::string_view name) {
  if (name.size() != kBackupDigits + kBackupSuffix.size() || !name.ends_with(kBackupSuffix)) return false;
  for (char c : name.substr(0, kBackupDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<BatchRevertResult> batch_revert_body(std::string_view workspace_path) {
  const auto none = [] { return fail(AppError::processing("No batch manifest found. Nothing to revert.")); };
  auto folder = WorkspaceFolder::open(workspace_path);
  if (!folder) return folder_missing(folder.error()) ? none() : fail(folder_error(folder.error()));
  auto state = folder->state_dir();
  if (!state) return folder_missing(state.error()) ? none() : fail(folder_error(state.error()));
  QV_TRY(lock, BatchRunLock::take(*state));
  auto opened_cache = state->open_beneath(kCacheDirName);
  if (!opened_cache) return folder_missing(opened_cache.error()) ? none() : fail(folder_error(opened_cache.error()));
  const OpenFolder& cache = *opened_cache;
  QV_CHECK(recover_batch_journal(*folder, cache));
  if (auto info = cache.stat(kBatchManifestName); !info) return none();
  QV_TRY(text, read_text_document(cache, kBatchManifestName));
  QV_TRY(manifest, read_batch_manifest(text));

  BatchRevertResult result;
  std::vector<BackupEntry> unrestored;
  for (const auto& [input_path, backup] : manifest) {
    auto failed = [&](std::string text) {
      result.errors.push_back(std::move(text));
      ++result.failed;
      unrestored.push_back({input_path, backup});
    };
    // Nothing in the manifest is trusted: it names files to overwrite or delete.
    if (const auto created = created_hash(backup); !created.empty()) {
      auto removed = remove_created(*folder, input_path, created);
      if (!removed) {
        // Nothing a later revert could do better: the entry is not kept.
        result.errors.push_back(std::move(removed.error()));
        ++result.failed;
      } else {
        ++result.reverted;
      }
      continue;
    }
    if (!is_backup_name(backup)) {
      failed(fmt::format("Invalid backup name {} for {}", debug_quoted(backup), input_path));
      continue;
    }
    auto file = folder->locate(input_path);
    if (!file) {
      failed(fmt::format("Not restored: {}", file.error().message));
      continue;
    }
    // A run cut short may list a file before its backup landed, or one whose backup
    // failed; it never overwrote it.
    if (holds_original(*file, backup)) {
      ++result.reverted;
      continue;
    }
    if (!cache.stat(backup)) {
      failed(fmt::format("Backup missing for {}", input_path));
      continue;
    }
    auto original = read_regular_file(cache, backup, kImageFileSizeLimit);
    if (!original) {
      failed(fmt::format("{}: {}", input_path, original.error().message));
      continue;
    }
    if (!sha256_hex(*original).starts_with(std::string_view(backup).substr(0, kBackupDigits))) {
      failed(fmt::format("Backup {} for {} does not match its content", backup, input_path));
      continue;
    }
    if (auto copied = replace_file(file->folder, file->name, *original); !copied) {
      failed(fmt::format("{}: {}", input_path, os_error_text(copied.error())));
      continue;
    }
    ++result.reverted;
  }
  // What failed stays listed, so that a later revert (once space is freed, say)
  // finishes the job; should that rewrite fail, the old manifest lists it all the
  // same. Only a revert that restored everything ends the manifest.
  if (unrestored.empty())
    ::unlinkat(cache.fd(), std::string(kBatchManifestName).c_str(), 0);
  else
    (void)write_batch_manifest(cache, unrestored);
  return result;
}

std::string batch_revert_result_json(const BatchRevertResult& result) { return record_json(result); }

}  // namespace quarvel
