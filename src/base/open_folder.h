// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A folder held open by its descriptor. Files read, made, renamed and removed
// through it stay in that very folder whatever is renamed or swapped along its path
// meanwhile, and folders opened beneath it are never reached through a symbolic
// link: a path checked once cannot be resolved differently by the write that follows.
#include <sys/stat.h>

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quarvel {

class OpenFolder {
 public:
  // Why a folder could not be opened: the system's error (ELOOP for a symbolic
  // link, EXDEV for ".." or an absolute path) and the path of the folder that failed.
  struct Failure {
    std::error_code error;
    std::filesystem::path path;
  };

  // The folder at `path`, following symbolic links: a folder the caller named.
  static std::expected<OpenFolder, Failure> open(const std::filesystem::path& path);

  // The folder at `relative` beneath this one, each component a real folder of the
  // one before; with `create`, missing ones are made (0755) and made durable.
  std::expected<OpenFolder, Failure> open_beneath(const std::filesystem::path& relative, bool create = false) const;

  OpenFolder(OpenFolder&& other) noexcept;
  OpenFolder& operator=(OpenFolder&& other) noexcept;
  OpenFolder(const OpenFolder&) = delete;
  OpenFolder& operator=(const OpenFolder&) = delete;
  ~OpenFolder();

  // A second descriptor of the same folder.
  std::expected<OpenFolder, std::error_code> duplicate() const;

  int fd() const { return fd_; }
  // The path the folder was reached by, for messages.
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path path_of(std::string_view name) const { return path_ / name; }
  bool same_folder_as(const OpenFolder& other) const { return dev_ == other.dev_ && ino_ == other.ino_; }

  // The entry `name` itself (a link is not followed).
  std::expected<struct stat, std::error_code> stat(std::string_view name) const;
  // Flushes the folder's entries, so that a rename or a new name in it survives a power loss.
  std::error_code sync() const;

 private:
  OpenFolder(int fd, std::filesystem::path path, const struct stat& info);
  static std::expected<OpenFolder, Failure> adopt(int fd, std::filesystem::path path);
  std::expected<OpenFolder, Failure> open_child(std::string_view name, bool create) const;

  int fd_ = -1;
  std::filesystem::path path_;
  dev_t dev_ = 0;
  ino_t ino_ = 0;
};

// A file as its path names it now: the open folder that holds it (links followed)
// and its name there. EISDIR when the path names no file ("", "a/", "..").
struct FileInFolder {
  OpenFolder folder;
  std::string name;
};
std::expected<FileInFolder, std::error_code> open_folder_of(const std::filesystem::path& file);

}  // namespace quarvel
