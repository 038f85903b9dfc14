// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/batch_manifest.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>
#include <unordered_map>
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
constexpr std::string_view kWrittenSeparator = " written ";

// Whether the file's SHA-256 begins with the backup name's digits; `identity`
// receives the identity of the file read.
bool holds_original(const WorkspaceFile& file, std::string_view backup, FileIdentity& identity) {
  auto bytes = read_file_bytes(file.folder, file.name, kImageFileSizeLimit, &identity);
  return bytes && sha256_hex(*bytes).starts_with(backup.substr(0, kBackupDigits));
}

// Why an entry was not reverted, and whether a later revert may yet do it (the file
// could not be reached now), so that the entry stays listed.
struct NotReverted {
  std::string text;
  bool later = false;
};

// `made`: "wrote" or "created".
NotReverted changed_since_run(const std::string& path, std::string_view made = "wrote") {
  return {fmt::format("{} was changed after the batch run {} it, and is kept", path, made)};
}

// Deletes a file a run created while it is the file the run wrote (`written`) and
// holds those bytes (their SHA-256 is `hash`); one already gone needs nothing.
std::expected<void, NotReverted> remove_created(const WorkspaceFolder& folder, const BackupEntry& entry,
                                                std::string_view hash) {
  const std::string& path = entry.input_path;
  if (!entry.written)
    return std::unexpected(
        NotReverted{fmt::format("{} was not recorded as the file the batch run "
                                "created, and is kept",
                                path)});
  auto file = folder.locate(path);
  if (!file) return std::unexpected(NotReverted{fmt::format("Not removed: {}", file.error().message), true});
  if (auto info = file->folder.stat(file->name); !info) {
    if (info.error().value() == ENOENT) return {};
    return std::unexpected(NotReverted{fmt::format("{}: {}", path, os_error_text(info.error())), true});
  } else if (FileIdentity::of(*info) != *entry.written) {
    return std::unexpected(changed_since_run(path, "created"));
  }
  auto bytes = read_file_bytes(file->folder, file->name, kImageFileSizeLimit);
  if (!bytes) return std::unexpected(NotReverted{fmt::format("{}: {}", path, bytes.error()), true});
  if (sha256_hex(*bytes) != hash) return std::unexpected(changed_since_run(path, "created"));
  if (auto removed = remove_if_unchanged(file->folder, file->name, *entry.written); !removed) {
    if (removed.error().value() == ENOENT) return {};
    if (removed.error() == changed_since_read()) return std::unexpected(changed_since_run(path, "created"));
    return std::unexpected(NotReverted{fmt::format("{}: {}", path, os_error_text(removed.error())), true});
  }
  return {};
}

// Copies the backup back over a file the run changed, while the file is still the
// one the run wrote.
std::expected<void, NotReverted> restore_backup(const WorkspaceFolder& folder, const OpenFolder& cache,
                                                const BackupEntry& entry) {
  const std::string& path = entry.input_path;
  const std::string& backup = entry.backup_name;
  auto file = folder.locate(path);
  if (!file) return std::unexpected(NotReverted{fmt::format("Not restored: {}", file.error().message), true});
  auto info = file->folder.stat(file->name);
  if (!info) {
    if (info.error().value() == ENOENT)
      return std::unexpected(NotReverted{fmt::format("{} is gone, and is not made again", path)});
    return std::unexpected(NotReverted{fmt::format("{}: {}", path, os_error_text(info.error())), true});
  }
  // A run cut short may list a file before its backup landed, or one whose backup
  // failed; it never overwrote it.
  FileIdentity now = FileIdentity::of(*info);
  if (holds_original(*file, backup, now)) return {};
  if (!entry.written)
    return std::unexpected(
        NotReverted{fmt::format("{} was not recorded as the file the batch run wrote, and is kept", path)});
  if (now != *entry.written) return std::unexpected(changed_since_run(path));
  if (!cache.stat(backup)) return std::unexpected(NotReverted{fmt::format("Backup missing for {}", path), true});
  auto original = read_regular_file(cache, backup, kImageFileSizeLimit);
  if (!original) return std::unexpected(NotReverted{fmt::format("{}: {}", path, original.error().message), true});
  if (!sha256_hex(*original).starts_with(std::string_view(backup).substr(0, kBackupDigits)))
    return std::unexpected(NotReverted{fmt::format("Backup {} for {} does not match its content", backup, path), true});
  if (auto copied = replace_file(file->folder, file->name, *original, now); !copied) {
    if (copied.error() == changed_since_read()) return std::unexpected(changed_since_run(path));
    return std::unexpected(NotReverted{fmt::format("{}: {}", path, os_error_text(copied.error())), true});
  }
  return {};
}

// The entries that name files in folders of the workspace that can be opened now,
// and how many entries those folders hold (each folder once): no run lists more
// files in a folder than there are there, bar the few it created that were deleted
// since.
struct FolderCount {
  std::uint64_t listed = 0;
  std::uint64_t present = 0;
};
FolderCount count_named_folders(const WorkspaceFolder& workspace, std::span<const BackupEntry> entries) {
  std::map<std::filesystem::path, bool> reachable;  // by the folder as spelled
  std::set<std::pair<dev_t, ino_t>> counted;
  FolderCount count;
  for (const auto& entry : entries) {
    auto [spelled, first] = reachable.try_emplace(std::filesystem::path(entry.input_path).parent_path(), false);
    if (first) {
      auto file = workspace.locate(entry.input_path);
      struct stat info{};
      if (!file || ::fstat(file->folder.fd(), &info) != 0) continue;
      spelled->second = true;
      if (!counted.insert({info.st_dev, info.st_ino}).second) {
        ++count.listed;
        continue;
      }
      int fd = ::openat(file->folder.fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      DIR* listing = fd >= 0 ? ::fdopendir(fd) : nullptr;
      if (!listing && fd >= 0) ::close(fd);
      if (listing) {
        while (const dirent* item = ::readdir(listing))
          if (std::string_view name = item->d_name; name != "." && name != "..") ++count.present;
        ::closedir(listing);
      }
    }
    if (spelled->second) ++count.listed;
  }
  return count;
}

std::string journal_line(const BackupEntry& entry) {
  return "[" + json_string_text(entry.input_path) + "," + json_string_text(manifest_value(entry)) + "]\n";
}

// The bytes the identity adds to an entry's value.
std::uint64_t written_size(const BackupEntry& entry) {
  return entry.written ? kWrittenSeparator.size() + identity_text(*entry.written).size() : 0;
}

}  // namespace

std::filesystem::path batch_cache_dir(std::string_view workspace_path) {
  return std::filesystem::path(std::string(workspace_path)) / kStateDirName / kCacheDirName;
}

std::filesystem::path batch_manifest_path(std::string_view workspace_path) {
  return batch_cache_dir(workspace_path) / kBatchManifestName;
}

std::string manifest_value(const BackupEntry& entry) {
  if (!entry.written) return entry.backup_name;
  return entry.backup_name + std::string(kWrittenSeparator) + identity_text(*entry.written);
}

BackupEntry manifest_entry(std::string input_path, std::string_view value) {
  const auto separator = value.find(kWrittenSeparator);
  if (separator == std::string_view::npos) return {std::move(input_path), std::string(value), std::nullopt};
  auto written = parse_identity(value.substr(separator + kWrittenSeparator.size()));
  // An identity that cannot be read leaves the value as it stands, which names no backup.
  if (!written) return {std::move(input_path), std::string(value), std::nullopt};
  return {std::move(input_path), std::string(value.substr(0, separator)), written};
}

std::string batch_manifest_text(std::span<const BackupEntry> entries) {
  // A path given twice keeps its first backup and its last identity.
  std::vector<BackupEntry> merged;
  std::unordered_map<std::string_view, std::size_t> listed;
  for (const auto& entry : entries) {
    auto [at, first] = listed.try_emplace(entry.input_path, merged.size());
    if (first)
      merged.push_back(entry);
    else if (entry.written)
      merged[at->second].written = entry.written;
  }
  OrderedJson manifest = OrderedJson::object();
  for (const auto& entry : merged) append_member(manifest, entry.input_path, manifest_value(entry));
  return to_pretty_json(manifest);
}

// Its line `  "path": "value"` and the line break (or ",\n") that ends it.
std::uint64_t manifest_entry_size(const BackupEntry& entry) {
  return json_string_text(entry.input_path).size() + json_string_text(manifest_value(entry)).size() + 6;
}

std::vector<BackupEntry> with_previous_manifest(const OpenFolder& cache, std::span<const BackupEntry> entries) {
  std::vector<BackupEntry> all;
  if (cache.stat(kBatchManifestName))
    if (auto text = read_text_document(cache, kBatchManifestName))
      if (auto previous = read_batch_manifest(*text))
        for (auto& [path, value] : *previous) all.push_back(manifest_entry(path, value));
  all.insert(all.end(), entries.begin(), entries.end());
  return all;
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

Status BatchJournal::append(const BackupEntry& entry, bool flush) {
  if (broken_) return fail(*broken_);
  const auto journal = cache_.path_of(kBatchJournalName);
  // A path listed before gains its identity only.
  const bool listed = listed_.contains(entry.input_path);
  const std::uint64_t growth = listed ? written_size(entry) : manifest_entry_size(entry);
  const std::uint64_t grown = manifest_size_ + growth;
  if (grown > kDocumentSizeLimit)
    return fail(
        AppError::io(fmt::format("The batch manifest {} would be larger than {}, the limit for it; {} is left "
                                 "untouched",
                                 cache_.path_of(kBatchManifestName).string(), size_limit_text(kDocumentSizeLimit),
                                 entry.input_path)));
  if (fd_ < 0) {
    // Emptied: a journal still there was left by an earlier run and is in the manifest now.
    fd_ = ::openat(cache_.fd(), std::string(kBatchJournalName).c_str(),
                   O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd_ < 0) return fail(AppError::io_at(journal.string(), os_error()));
    if (auto ec = cache_.sync()) return fail(AppError::io_at(journal.string(), ec));
  }
  const std::string line = journal_line(entry);
  std::error_code ec = write_all(fd_, reinterpret_cast<const std::uint8_t*>(line.data()), line.size());
  if (!ec && flush && ::fdatasync(fd_) != 0) ec = os_error();
  if (ec) {
    // A line cut short must not run into the next one; where even that fails, no
    // later line can be trusted, so none is written.
    if (::ftruncate(fd_, static_cast<off_t>(journal_size_)) != 0) broken_ = AppError::io_at(journal.string(), ec);
    return fail(AppError::io_at(journal.string(), ec));
  }
  journal_size_ += line.size();
  manifest_size_ = grown;
  entries_.push_back(entry);
  grown_by_.push_back(growth);
  if (!listed) listed_.insert(entry.input_path);
  return {};
}

void BatchJournal::retract_last() {
  if (entries_.empty()) return;
  journal_size_ -= journal_line(entries_.back()).size();
  manifest_size_ -= grown_by_.back();
  grown_by_.pop_back();
  if (std::none_of(entries_.begin(), entries_.end() - 1,
                   [&](const BackupEntry& e) { return e.input_path == entries_.back().input_path; }))
    listed_.erase(entries_.back().input_path);
  entries_.pop_back();
  // The line need not be gone from the disk before the next: a revert finds its
  // file holding the original. Should it stay, no later line can be trusted.
  if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(journal_size_)) != 0)
    broken_ = AppError::io_at(cache_.path_of(kBatchJournalName).string(), os_error());
}

Status BatchJournal::finish() {
  if (!entries_.empty()) QV_CHECK(write_batch_manifest(cache_, with_previous_manifest(cache_, entries_)));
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
    if (pair && pair->size() == 2) entries.push_back(manifest_entry(std::move((*pair)[0]), (*pair)[1]));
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
    if (!entries.empty()) QV_CHECK(write_batch_manifest(cache, with_previous_manifest(cache, entries)));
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
    // A run's journal: the run goes on, or it was cut short and its record is rebuilt
    // now (one that listed nothing leaves the manifest as it was, or none).
    if (auto state = folder->state_dir())
      if (auto lock = BatchRunLock::take(*state)) {
        (void)recover_batch_journal(*folder, *cache);
        return cache->stat(kBatchManifestName).has_value() || cache->stat(kBatchJournalName).has_value();
      }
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

  std::vector<BackupEntry> entries;
  entries.reserve(manifest.size());
  for (auto& [path, value] : manifest) entries.push_back(manifest_entry(path, value));
  if (const auto count = count_named_folders(*folder, entries); count.listed > count.present)
    return fail(
        AppError::processing(fmt::format("The batch manifest {} lists {} files in folders that hold {}: it is "
                                         "no record of a batch run here, and nothing was reverted",
                                         cache.path_of(kBatchManifestName).string(), count.listed, count.present)));

  BatchRevertResult result;
  std::vector<BackupEntry> unrestored;
  for (const auto& entry : entries) {
    // Nothing in the manifest is trusted: it names files to overwrite or delete.
    std::expected<void, NotReverted> done;
    if (const auto created = created_hash(entry.backup_name); !created.empty())
      done = remove_created(*folder, entry, created);
    else if (!is_backup_name(entry.backup_name))
      done = std::unexpected(
          NotReverted{fmt::format("Invalid backup name {} for {}", debug_quoted(entry.backup_name), entry.input_path),
                      true});
    else
      done = restore_backup(*folder, cache, entry);
    if (done) {
      ++result.reverted;
      continue;
    }
    result.errors.push_back(std::move(done.error().text));
    ++result.failed;
    if (done.error().later) unrestored.push_back(entry);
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
