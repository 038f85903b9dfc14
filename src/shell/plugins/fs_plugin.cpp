// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/plugins/fs_plugin.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <system_error>
#include <thread>
#include <vector>

#include "base/app_error.h"
#include "base/file_read.h"
#include "base/json_write.h"
#include "shell/plugins/plugin_args.h"

namespace quarvel::shell {

namespace fsys = std::filesystem;
using nlohmann::json;

namespace {

std::string io_text(int err) { return os_error_text(std::error_code(err, std::generic_category())); }

// The path of the call, refused unless it is absolute and inside the scope.
std::expected<std::string, Answer> scoped_path(const json& args, const ScopeRecord& scope) {
  auto path = string_arg(args, "path");
  if (!path) return std::unexpected(error_answer_text(path.error()));
  std::string normal = fsys::path(*path).lexically_normal().string();
  if (path->empty() || path->front() != '/' || !scope_allows_path(scope, normal))
    return std::unexpected(error_answer_text(forbidden_path_text(*path)));
  return normal;
}

json file_info(const struct stat& st, bool symlink) {
  auto ms = [](const timespec& t) { return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec / 1000000); };
  return json{{"isFile", S_ISREG(st.st_mode)}, {"isDirectory", S_ISDIR(st.st_mode)}, {"isSymlink", symlink},
              {"size", static_cast<std::uint64_t>(st.st_size)}, {"mtime", ms(st.st_mtim)},
              {"atime", ms(st.st_atim)}, {"readonly", (st.st_mode & 0222) == 0}, {"mode", st.st_mode}};
}

Answer op_stat(const std::string& path) {
  struct stat st {}, lst {};
  if (::stat(path.c_str(), &st) != 0) return error_answer_text(fmt::format("failed to stat {}: {}", path, io_text(errno)));
  bool link = ::lstat(path.c_str(), &lst) == 0 && S_ISLNK(lst.st_mode);
  return ok_answer(file_info(st, link));
}

Answer op_exists(const std::string& path) {
  struct stat st {};
  return ok_answer(::lstat(path.c_str(), &st) == 0);
}

Answer op_read_dir(const std::string& path) {
  std::error_code ec;
  fsys::directory_iterator it(path, ec);
  if (ec) return error_answer_text(fmt::format("failed to read directory {}: {}", path, os_error_text(ec)));
  json entries = json::array();
  for (; it != fsys::directory_iterator(); it.increment(ec)) {
    std::error_code e1, e2;
    bool link = it->is_symlink(e1);
    auto st = it->status(e2);  // follows links: a link to a folder counts as a folder
    entries.push_back(json{{"name", it->path().filename().string()},
                           {"isDirectory", fsys::is_directory(st)},
                           {"isFile", fsys::is_regular_file(st)},
                           {"isSymlink", link}});
  }
  if (ec) return error_answer_text(fmt::format("failed to read directory {}: {}", path, os_error_text(ec)));
  return ok_answer(entries);
}

Answer read_failure(const std::string& path, const AppError& error) {
  return error_answer_text(fmt::format("failed to read file {}: {}", path, error.message));
}

// The page reads images (thumbnails, the quick-edit image) and small texts; a FIFO
// or a device in the folder must neither hold this thread nor fill memory.
Answer op_read_file(const std::string& path) {
  auto bytes = read_regular_file(path, kImageFileSizeLimit);
  if (!bytes) return read_failure(path, bytes.error());
  return ok_answer_bytes(std::move(*bytes));
}

Answer op_write_file(const std::string& path, const json& args) {
  auto data = args.find("data");
  if (data == args.end() || !(data->is_array() || data->is_string()))
    return error_answer_text("missing required key data");
  std::string bytes;
  if (data->is_string()) {
    bytes = data->get<std::string>();
  } else {
    bytes.reserve(data->size());
    for (const json& b : *data) {
      if (!b.is_number_unsigned() || b.get<std::uint64_t>() > 255) return error_answer_text("invalid data: expected bytes");
      bytes.push_back(static_cast<char>(b.get<std::uint64_t>()));
    }
  }
  bool append = bool_option(args, "append", false);
  std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
  if (!out) return error_answer_text(fmt::format("failed to open file {}: {}", path, io_text(errno)));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  out.flush();
  if (!out) return error_answer_text(fmt::format("failed to write file {}: {}", path, io_text(errno)));
  return ok_answer(nullptr);
}

Answer op_mkdir(const std::string& path, const json& args) {
  std::error_code ec;
  if (bool_option(args, "recursive", false))
    fsys::create_directories(path, ec);
  else if (!fsys::create_directory(path, ec) && !ec)
    ec = std::make_error_code(std::errc::file_exists);
  if (ec) return error_answer_text(fmt::format("failed to create directory {}: {}", path, os_error_text(ec)));
  return ok_answer(nullptr);
}

Answer op_remove(const std::string& path, const json& args) {
  std::error_code ec;
  if (bool_option(args, "recursive", false))
    fsys::remove_all(path, ec);
  else if (!fsys::remove(path, ec) && !ec)
    ec = std::make_error_code(std::errc::no_such_file_or_directory);
  if (ec) return error_answer_text(fmt::format("failed to remove {}: {}", path, os_error_text(ec)));
  return ok_answer(nullptr);
}

Answer op_create(const std::string& path) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return error_answer_text(fmt::format("failed to create file {}: {}", path, io_text(errno)));
  return ok_answer(nullptr);
}

Answer op_read_text_file(const std::string& path) {
  auto bytes = read_regular_file(path, kDocumentSizeLimit);
  if (!bytes) return read_failure(path, bytes.error());
  return ok_answer_text(json_string_text(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size())));
}

using Operation = std::function<Answer(const std::string& path, const json& args)>;

const std::map<std::string, Operation, std::less<>>& operations() {
  static const std::map<std::string, Operation, std::less<>> ops = {
      {"stat", [](const std::string& p, const json&) { return op_stat(p); }},
      {"exists", [](const std::string& p, const json&) { return op_exists(p); }},
      {"read_dir", [](const std::string& p, const json&) { return op_read_dir(p); }},
      {"read_file", [](const std::string& p, const json&) { return op_read_file(p); }},
      {"read_text_file", [](const std::string& p, const json&) { return op_read_text_file(p); }},
      {"write_file", op_write_file},
      {"mkdir", op_mkdir},
      {"remove", op_remove},
      {"create", [](const std::string& p, const json&) { return op_create(p); }},
  };
  return ops;
}

}  // namespace

std::optional<Answer> run_fs_operation(std::string_view operation, const json& args, const ScopeRecord& scope) {
  auto it = operations().find(operation);
  if (it == operations().end()) return std::nullopt;
  auto path = scoped_path(args, scope);
  if (!path) return path.error();
  return it->second(*path, args);
}

bool FsPlugin::call(PluginCall& call) {
  if (!operations().contains(call.operation)) return false;
  // Off the main thread: a large file or a slow disk never stalls the window.
  std::thread([op = call.operation, args = std::move(call.args), scope = std::move(call.scope),
               respond = std::move(call.respond)] { respond(*run_fs_operation(op, args, scope)); })
      .detach();
  return true;
}

}  // namespace quarvel::shell
