// SPDX-License-Identifier: GPL-3.0-or-later
#include "workspace/batch_manifest.h"

#include <sys/stat.h>

#include <system_error>
#include <unordered_set>

#include <fmt/format.h>

#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/json_read.h"
#include "base/json_write.h"
#include "base/path_text.h"
#include "engine/image/image_io.h"
#include "workspace/file_hash.h"
#include "workspace/workspace_state.h"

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

bool path_exists(const std::filesystem::path& path) {
  struct stat info{};
  return ::stat(path.c_str(), &info) == 0;
}

// The path's components without the empty one a trailing separator leaves.
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  std::vector<std::filesystem::path> parts;
  for (const auto& part : path)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

// Absolute, with "." and ".." removed and symbolic links of the existing part resolved.
std::expected<std::filesystem::path, std::error_code> resolved(const std::filesystem::path& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path.empty() ? std::filesystem::path(".") : path, ec);
  if (ec) return std::unexpected(ec);
  auto canonical = std::filesystem::weakly_canonical(absolute, ec);
  if (ec) return std::unexpected(ec);
  return canonical.lexically_normal();
}

// Whether the file's SHA-256 begins with the backup name's digits.
bool holds_original(const std::string& file, std::string_view backup) {
  auto bytes = read_image_file(file);
  return bytes && sha256_hex(*bytes).starts_with(backup.substr(0, kBackupDigits));
}

}  // namespace

std::filesystem::path batch_cache_dir(std::string_view workspace_path) {
  return state_dir_of(std::filesystem::path(std::string(workspace_path))) / kCacheDirName;
}

std::filesystem::path batch_manifest_path(std::string_view workspace_path) {
  return batch_cache_dir(workspace_path) / kBatchManifestName;
}

// A run rewrites its manifest after every file, so building it stays linear.
std::string batch_manifest_text(std::span<const BackupEntry> entries) {
  std::unordered_set<std::string_view> listed;
  OrderedJson manifest = OrderedJson::object();
  for (const auto& entry : entries)
    if (listed.insert(entry.input_path).second)  // a path given twice keeps its first backup
      append_member(manifest, entry.input_path, entry.backup_name);
  return to_pretty_json(manifest);
}

Status write_batch_manifest(std::string_view workspace_path, std::span<const BackupEntry> entries) {
  if (auto written = replace_file(batch_manifest_path(workspace_path), batch_manifest_text(entries)); !written)
    return fail(AppError::io(written.error()));
  return {};
}

Status write_batch_manifest(RewrittenFile& manifest, std::span<const BackupEntry> entries) {
  if (auto written = manifest.write(batch_manifest_text(entries)); !written) return fail(AppError::io(written.error()));
  return {};
}

Result<std::map<std::string, std::string>> read_batch_manifest(std::string_view text) {
  auto map = json_read::read_text<std::map<std::string, std::string>>(text);
  if (!map) return fail(AppError::json(std::move(map.error())));
  return std::move(*map);
}

bool batch_manifest_exists(std::string_view workspace_path) { return path_exists(batch_manifest_path(workspace_path)); }

bool is_backup_name(std::string_view name) {
  if (name.size() != kBackupDigits + kBackupSuffix.size() || !name.ends_with(kBackupSuffix)) return false;
  for (char c : name.substr(0, kBackupDigits))
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Result<std::filesystem::path> resolve_workspace_file(std::string_view workspace_path, std::string_view file) {
  if (holds_nul(file) || holds_nul(workspace_path))
    return fail(AppError::invalid_parameter(fmt::format("{} holds a NUL byte", debug_quoted(file))));
  auto outside = [&] {
    return fail(AppError::invalid_parameter(fmt::format("{} lies outside the workspace {}", file, workspace_path)));
  };
  const std::filesystem::path path{std::string(file)};
  const auto name = path.filename();
  if (name.empty() || name == "." || name == "..") return outside();
  auto root = resolved(std::filesystem::path(std::string(workspace_path)));
  // The folder is resolved, not the file: a rename replaces a link itself, never its target.
  auto folder = resolved(path.parent_path());
  if (!root || !folder) return fail(AppError::io(!root ? root.error() : folder.error()));
  const auto root_parts = components(*root);
  auto resolved_file = *folder / name;
  auto file_parts = components(resolved_file);
  if (file_parts.size() <= root_parts.size()) return outside();
  for (std::size_t i = 0; i < root_parts.size(); ++i)
    if (file_parts[i] != root_parts[i]) return outside();
  if (file_parts[root_parts.size()] == kStateDirName) return outside();
  return resolved_file;
}

Result<BatchRevertResult> batch_revert_body(std::string_view workspace_path) {
  const auto cache = batch_cache_dir(workspace_path);
  const auto manifest_path = cache / kBatchManifestName;
  QV_CHECK(refuse_linked_state_dirs(std::filesystem::path(std::string(workspace_path))));
  if (!path_exists(manifest_path)) return fail(AppError::processing("No batch manifest found. Nothing to revert."));
  QV_TRY(text, read_text_document(manifest_path));
  QV_TRY(manifest, read_batch_manifest(text));

  BatchRevertResult result;
  std::vector<BackupEntry> unrestored;
  for (const auto& [input_path, backup] : manifest) {
    auto failed = [&](std::string text) {
      result.errors.push_back(std::move(text));
      ++result.failed;
      unrestored.push_back({input_path, backup});
    };
    // Nothing in the manifest is trusted: it names files to overwrite.
    if (!is_backup_name(backup)) {
      failed(fmt::format("Invalid backup name {} for {}", debug_quoted(backup), input_path));
      continue;
    }
    if (auto inside = resolve_workspace_file(workspace_path, input_path); !inside) {
      failed(fmt::format("Not restored: {}", inside.error().message));
      continue;
    }
    const auto backup_path = cache / backup;
    if (!path_exists(backup_path)) {
      // A run cut short may list a file before its backup landed; it never overwrote it.
      if (holds_original(input_path, backup)) {
        ++result.reverted;
        continue;
      }
      failed(fmt::format("Backup missing for {}", input_path));
      continue;
    }
    auto original = read_image_file(backup_path);
    if (!original) {
      failed(fmt::format("{}: {}", input_path, original.error().message));
      continue;
    }
    if (!sha256_hex(*original).starts_with(std::string_view(backup).substr(0, kBackupDigits))) {
      failed(fmt::format("Backup {} for {} does not match its content", backup, input_path));
      continue;
    }
    if (auto copied = replace_file(std::filesystem::path(input_path), *original); !copied) {
      failed(fmt::format("{}: {}", input_path, os_error_text(copied.error())));
      continue;
    }
    ++result.reverted;
  }
  // What failed stays listed, so that a later revert (once space is freed, say)
  // finishes the job; should that rewrite fail, the old manifest lists it all the
  // same. Only a revert that restored everything ends the manifest.
  if (unrestored.empty()) {
    std::error_code ignored;
    std::filesystem::remove(manifest_path, ignored);
  } else {
    (void)write_batch_manifest(workspace_path, unrestored);
  }
  return result;
}

std::string batch_revert_result_json(const BatchRevertResult& result) { return record_json(result); }

}  // namespace quarvel
