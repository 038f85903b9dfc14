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
#include "base/utf8.h"
#include "shell/plugins/plugin_args.h"

namespace quarvel::shell {

using nlohmann::json;

namespace {

std::string io_text(int err) { return os_error_text(os_error(err)); }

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
  Answer forbidden() const { return error_answer_text(forbidden_path_text(given)); }
};

json file_info(const struct stat& st, bool symlink) {
  auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000); };
  return json{{"isFile", S_ISREG(st.st_mode)}, {"isDirectory", S_ISDIR(st.st_mode)}, {"isSymlink", symlink},
              {"size", static_cast<std::uint64_t>(st.st_size)}, {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)}, {"readonly", (st.st_mode & 0222) == 0}, {"mode", st.st_mode}};
}

Answer op_stat(const CheckedPath& p, const json&) {
  // Opened without reading (a FIFO does not block), then checked for what it is.
  FileDescriptor fd(::open(p.resolved.c_str(), O_PATH | O_CLOEXEC));
  if (fd.get() < 0) return error_answer_text(fmt::format("failed to stat {}: {}", p.given, io_text(errno)));
  if (!p.reaches_open(fd.get())) return p.forbidden();
  struct stat st {}, lst {};
  if (::fstat(fd.get(), &st) != 0) return error_answer_text(fmt::format("failed to stat {}: {}", p.given, io_text(errno)));
  bool link = ::lstat(p.given.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return ok_answer(file_info(st, link));
}

Answer op_read_dir(const CheckedPath& p, const json&) {
  auto failed = [&](int err) { return error_answer_text(fmt::format("failed to read directory {}: {}", p.given, io_text(err))); };
  auto folder = OpenFolder::open(p.resolved);
  if (!folder) return error_answer_text(fmt::format("failed to read directory {}: {}", p.given, os_error_text(folder.error().error)));
  if (!p.reaches_open(folder->fd())) return p.forbidden();
  int listing_fd = ::openat(folder->fd(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* dir = listing_fd < 0 ? nullptr : ::fdopendir(listing_fd);
  if (!dir) {
    int err = errno;
    if (listing_fd >= 0) ::close(listing_fd);
    return failed(err);
  }
  json entries = json::array();
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir);
    if (!e) break;
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    // A name that is not UTF-8 has no JSON text of its own: any stand-in would name
    // another file (perhaps a real sibling), so it is left out of the listing.
    if (!is_valid_utf8(name)) continue;
    struct stat lst {}, st {};
    bool link = ::fstatat(folder->fd(), name.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(lst.st_mode);
    bool target = ::fstatat(folder->fd(), name.c_str(), &st, 0) == 0;  // a link to a folder counts as a folder
    entries.push_back(json{{"name", name},
                           {"isDirectory", target && S_ISDIR(st.st_mode)},
                           {"isFile", target && S_ISREG(st.st_mode)},
                           {"isSymlink", link}});
  }
  int err = errno;
  ::closedir(dir);
  if (err != 0) return failed(err);
  return ok_answer(entries);
}

// The page reads images (thumbnails, the quick-edit image); a FIFO or a device in
// the folder must neither hold this thread nor fill memory.
Answer op_read_file(const CheckedPath& p, const json&) {
  auto failed = [&](const ReadCause& cause) { return error_answer_text(fmt::format("failed to read file {}: {}", p.given, cause)); };
  auto file = open_folder_of(p.resolved);
  if (!file) return failed(os_error_text(file.error()));
  if (!p.reaches_entry(file->folder.fd(), file->name)) return p.forbidden();
  // The name itself is never followed: it was no link when it was resolved.
  auto bytes = read_file_bytes(file->folder, file->name, kImageFileSizeLimit);
  if (!bytes) return failed(bytes.error());
  return ok_answer_bytes(std::move(*bytes));
}

// Replaces the whole file through a temporary beside it, like every writer of the
// program; "append" writes the old content and the new.
Answer op_write_file(const CheckedPath& p, const json& args) {
  auto failed = [&](const std::string& cause) { return error_answer_text(fmt::format("failed to write file {}: {}", p.given, cause)); };
  auto data = args.find("data");
  if (data == args.end() || !(data->is_array() || data->is_string())) return error_answer_text("missing required key data");
  std::vector<std::uint8_t> bytes;
  if (data->is_string()) {
    const std::string& text = data->get_ref<const std::string&>();
    bytes.assign(text.begin(), text.end());
  } else {
    bytes.reserve(data->size());
    for (const json& b : *data) {
      if (!b.is_number_integer() || b.get<std::int64_t>() < 0 || b.get<std::int64_t>() > 255)
        return error_answer_text("invalid data: expected bytes");
      bytes.push_back(static_cast<std::uint8_t>(b.get<std::int64_t>()));
    }
  }
  auto file = open_folder_of(p.resolved);
  if (!file) return error_answer_text(fmt::format("failed to open file {}: {}", p.given, os_error_text(file.error())));
  auto folder = path_of_descriptor(file->folder.fd());
  if (!folder || !p.reaches(path_in_folder(*folder, file->name)) ||
      p.reach.program.covers(file->folder.fd(), *folder, file->name))
    return p.forbidden();
  if (bool_option(args, "append", false) && file->folder.stat(file->name)) {
    auto old = read_file_bytes(file->folder, file->name, kDocumentSizeLimit);
    if (!old) return failed(old.error());
    bytes.insert(bytes.begin(), old->begin(), old->end());
  }
  if (auto written = replace_file(file->folder, file->name, bytes); !written) return failed(os_error_text(written.error()));
  return ok_answer(nullptr);
}

struct Operation {
  unsigned access;
  std::function<Answer(const CheckedPath&, const json&)> run;
};

const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> ops = {
      {"stat", {kReadAccess, op_stat}},
      {"read_dir", {kReadAccess, op_read_dir}},
      {"read_file", {kReadAccess, op_read_file}},
      {"write_file", {kWriteAccess, op_write_file}},
  };
  return ops;
}

}  // namespace

std::optional<Answer> run_fs_operation(std::string_view operation, const json& args, const ScopeRecord& scope,
                                       const FsReach& reach) {
  auto it = operations().find(operation);
  if (it == operations().end()) return std::nullopt;
  auto path = string_arg(args, "path");
  if (!path) return error_answer_text(path.error());
  auto resolved = resolve_path(*path);
  CheckedPath checked{*path, resolved.value_or(std::string()), scope, reach, it->second.access};
  if (!resolved || !checked.reaches(*resolved)) return checked.forbidden();
  return it->second.run(checked, args);
}

bool FsPlugin::call(PluginCall& call) {
  if (!operations().contains(call.operation)) return false;
  // Off the main thread: a large file or a slow disk never stalls the window.
  auto respond = std::make_shared<Responder>(std::move(call.respond));
  auto posted = pool_.post([op = call.operation, args = std::move(call.args), scope = std::move(call.scope), reach = reach_,
                            respond] { (*respond)(*run_fs_operation(op, args, scope, *reach)); });
  if (!posted) (*respond)(error_answer_text(posted.error().message));
  return true;
}

}  // namespace quarvel::shell
