// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/fs_plugin.h"

#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <map>
#include <system_error>
#include <memory>
#include <vector>

#include "base/app_error.h"
#include "base/file_descriptor.h"
#include "base/file_read.h"
#include "base/file_replace.h"
#include "base/open_folder.h"
#include "base/path_text.h"
#include "base/utf8.h"

namespace quarvel::shell {

// What stat answers of a file; the keys in the order the page has always had them.
struct FileInfoRecord {
  double atime = 0;  // milliseconds since the epoch
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
  unsigned mode = 0;
  double mtime = 0;
  bool readonly = false;
  std::uint64_t size = 0;
};

// One entry of a folder's listing.
struct DirEntryRecord {
  bool is_directory = false;
  bool is_file = false;
  bool is_symlink = false;
  std::string name;
};

// The options of write_file.
struct WriteOptionsRecord {
  bool append = false;
};

}  // namespace quarvel::shell

namespace quarvel::json_read {

template <>
struct RecordTraits<shell::FileInfoRecord> {
  static constexpr std::string_view name = "FileInfoRecord";
  static constexpr auto fields() {
    using R = shell::FileInfoRecord;
    return std::tuple{required("atime", &R::atime),       required("isDirectory", &R::is_directory),
                      required("isFile", &R::is_file),    required("isSymlink", &R::is_symlink),
                      required("mode", &R::mode),         required("mtime", &R::mtime),
                      required("readonly", &R::readonly), required("size", &R::size)};
  }
};

template <>
struct RecordTraits<shell::DirEntryRecord> {
  static constexpr std::string_view name = "DirEntryRecord";
  static constexpr auto fields() {
    using R = shell::DirEntryRecord;
    return std::tuple{required("isDirectory", &R::is_directory), required("isFile", &R::is_file),
                      required("isSymlink", &R::is_symlink), required("name", &R::name)};
  }
};

template <>
struct RecordTraits<shell::WriteOptionsRecord> {
  static constexpr std::string_view name = "WriteOptionsRecord";
  static constexpr auto fields() {
    using R = shell::WriteOptionsRecord;
    return std::tuple{defaulted("append", &R::append, +[] { return false; })};
  }
};

}  // namespace quarvel::json_read

namespace quarvel::shell {

using nlohmann::json;

namespace {

// One call's path: as the page sent it (for messages), resolved, and the checks it
// must pass, before the open and again on what was opened.
struct CheckedPath {
  std::string given;
  std::string resolved;
  const ScopeRecord& scope;
  const FsReach& reach;
  unsigned access;

  bool reaches(std::string_view path) const {
    if (scope_denies_path(scope, path)) return false;
    return (reach.grants && reach.grants->allows(path, access)) || scope_allows_path(scope, path);
  }
  bool reaches_open(int fd) const {
    auto opened = path_of_descriptor(fd);
    return opened && reaches(*opened);
  }
  // The file `name` of the open folder `fd`.
  bool reaches_entry(int fd, std::string_view name) const {
    auto folder = path_of_descriptor(fd);
    return folder && reaches(path_in_folder(*folder, name));
  }
  AppError forbidden() const { return AppError::invalid_parameter(forbidden_path_text(given)); }
  // "failed to {what} {path}: {cause}"
  template <class Cause>
  AppError failed(std::string_view what, const Cause& cause) const {
    return AppError::io(fmt::format("failed to {} {}: {}", what, given, cause));
  }
};

FileInfoRecord file_info(const struct stat& st, bool symlink) {
  auto ms = [](const timespec& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000);
  };
  return {ms(st.st_atim), S_ISDIR(st.st_mode), S_ISREG(st.st_mode),      symlink,
          st.st_mode,     ms(st.st_mtim),      (st.st_mode & 0222) == 0, static_cast<std::uint64_t>(st.st_size)};
}

Result<FileInfoRecord> op_stat(const CheckedPath& p, const json&) {
  // Opened without reading (a FIFO does not block), then checked for what it is.
  FileDescriptor fd(::open(p.resolved.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return fail(p.failed("stat", os_error_text(os_error())));
  if (!p.reaches_open(fd.get())) return fail(p.forbidden());
  struct stat st{}, lst{};
  if (::fstat(fd.get(), &st) != 0) return fail(p.failed("stat", os_error_text(os_error())));
  bool link = ::lstat(p.given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return file_info(st, link);
}

Result<std::vector<DirEntryRecord>> op_read_dir(const CheckedPath& p, const json&) {
  auto failed = [&](int err) { return fail(p.failed("read directory", os_error_text(os_error(err)))); };
  auto folder = OpenFolder::open(p.resolved);
  if (!folder) return fail(p.failed("read directory", os_error_text(folder.error().error)));
  if (!p.reaches_open(folder->fd())) return fail(p.forbidden());
  int listing_fd = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!dir) {
    int err = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return failed(err);
  }
  std::vector<DirEntryRecord> entries;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 has no JSON text of its own: any stand-in would name
    // another file (perhaps a real sibling), so it is left out of the listing.
    if (!is_valid_utf8(name)) continue;
    struct stat lst{}, st{};
    bool link = ::fstatat(folder->fd(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    bool target = ::fstatat(folder->fd(), name.c_str(), &st, 0) == 0;  // a link to a folder counts as a folder
    entries.push_back({target && S_ISDIR(st.st_mode), target && S_ISREG(st.st_mode), link, name});
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return failed(err);
  return entries;
}

// The page reads images (thumbnails, the quick-edit image); a FIFO or a device in
// the folder must neither hold this thread nor fill memory.
Result<std::vector<std::uint8_t>> op_read_file(const CheckedPath& p, const json&) {
  auto file = open_folder_of(p.resolved);
  if (!file) return fail(p.failed("read file", os_error_text(file.error())));
  if (!p.reaches_entry(file->folder.fd(), file->name)) return fail(p.forbidden());
  // The name itself is never followed: it was no link when it was resolved.
  auto bytes = read_file_bytes(file->folder, file->name, kImageFileSizeLimit);
  if (!bytes) return fail(p.failed("read file", bytes.error()));
  return std::move(*bytes);
}

// The bytes to write: a text, or an array of byte values.
Result<std::vector<std::uint8_t>> data_arg(const json& args) {
  if (const json* data = json_read::find_arg(args, "data"); data && data->is_string()) {
    const std::string& text = data->get_ref<const std::string&>();
    return std::vector<std::uint8_t>(text.begin(), text.end());
  }
  return plugin_arg<std::vector<std::uint8_t>>(args, "data");
}

// Replaces the whole file through a temporary beside it, like every writer of the
// program; "append" (at the top or in "options") writes the old content and the new.
Status op_write_file(const CheckedPath& p, const json& args) {
  QV_TRY(bytes, data_arg(args));
  QV_TRY(append, optional_plugin_arg<bool>(args, "append"));
  QV_TRY(options, optional_plugin_arg<WriteOptionsRecord>(args, "options"));
  auto file = open_folder_of(p.resolved);
  if (!file) return fail(p.failed("open file", os_error_text(file.error())));
  auto folder = path_of_descriptor(file->folder.fd());
  if (!folder || !p.reaches(path_in_folder(*folder, file->name)) ||
      p.reach.program.covers(file->folder.fd(), *folder, file->name))
    return fail(p.forbidden());
  if (append.value_or(options && options->append) && file->folder.stat(file->name)) {
    auto old = read_file_bytes(file->folder, file->name, kDocumentSizeLimit);
    if (!old) return fail(p.failed("write file", old.error()));
    bytes.insert(bytes.begin(), old->begin(), old->end());
  }
  if (auto written = replace_file(file->folder, file->name, bytes); !written)
    return fail(p.failed("write file", os_error_text(written.error())));
  return {};
}

struct Operation {
  unsigned access;
  std::function<Answer(const CheckedPath&, const json&)> run;
};

const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> ops = {
      {"stat", {kReadAccess, [](auto& p, auto& a) { return shell_answer_with(op_stat(p, a)); }}},
      {"read_dir", {kReadAccess, [](auto& p, auto& a) { return shell_answer_with(op_read_dir(p, a)); }}},
      {"read_file",
       {kReadAccess,
        [](auto& p, auto& a) {
          auto bytes = op_read_file(p, a);
          return bytes ? ok_bytes_answer(std::move(*bytes)) : shell_error_answer(bytes.error());
        }}},
      {"write_file", {kWriteAccess, [](auto& p, auto& a) { return shell_answer_with(op_write_file(p, a)); }}},
  };
  return ops;
}

}  // namespace

std::optional<Answer> run_fs_operation(std::string_view operation, const json& args, const ScopeRecord& scope,
                                       const FsReach& reach) {
  auto it = operations().find(operation);
  if (it == operations().end()) return std::nullopt;
  auto path = plugin_arg<std::string>(args, "path");
  if (!path) return shell_error_answer(path.error());
  auto resolved = resolve_path(*path);
  CheckedPath checked{*path, resolved.value_or(std::string()), scope, reach, it->second.access};
  if (!resolved || !checked.reaches(*resolved)) return shell_error_answer(checked.forbidden());
  return it->second.run(checked, args);
}

bool FsPlugin::call(PluginCall& call) {
  if (!operations().contains(call.operation)) return false;
  // Off the main thread: a large file or a slow disk never stalls the window.
  auto respond = std::make_shared<Responder>(std::move(call.respond));
  auto posted = pool_.post([op = call.operation, args = std::move(call.args), scope = std::move(call.scope),
                            reach = reach_, respond] { (*respond)(*run_fs_operation(op, args, scope, *reach)); });
  if (!posted) (*respond)(shell_error_answer(posted.error()));
  return true;
}

}  // namespace quarvel::shell
