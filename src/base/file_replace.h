// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one way this program replaces a file: the new content goes to a temporary
// file beside the target, is flushed to disk, and is renamed over the target, and
// then the folder is flushed, so a crash, a power loss or a full disk never leaves a
// torn file, never loses the original and never brings an old name back. Every
// step is taken relative to the folder's descriptor, so the temporary file, the
// rename and the flush all happen in the one folder that was opened. The new
// content has no name while it is written, where the file system allows, so that
// a writer killed meanwhile leaves nothing; a name it needs (for a rename, or where
// files cannot be unnamed) is short and says whose it is (".qv-", the writer's
// process id, "-" and a random suffix), so that every valid name can be replaced
// and what a killed writer left can be told from anything else.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

#include <sys/types.h>

#include "base/file_identity.h"
#include "base/open_folder.h"

namespace quarvel {

// The start of every temporary name this writer gives, so that a watcher of a folder
// can tell its temporaries from the files themselves.
inline constexpr std::string_view kTemporaryPrefix = ".qv-";

// Whether a new name is flushed at once, or by a caller that flushes its folder
// itself after other changes there, so that one flush makes them all durable.
enum class FolderFlush { Now, ByCaller };

// A replacement written and flushed beside its target but not yet renamed over it,
// so that a caller can flush other files meanwhile and decide afterwards whether
// the target is replaced at all. Dropped without commit, it removes its temporary
// file and leaves the target as it was.
class StagedFile {
 public:
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();

  // Renames the temporary file over the target and flushes the folder. Once only:
  // afterwards, and on failure (the temporary file is then removed), the stage is empty.
  // With `expected`, only while the target is still that file (replace_if_unchanged):
  // else changed_since_read, and the target stays as it is.
  std::expected<void, std::error_code> commit(const std::optional<FileIdentity>& expected = std::nullopt);
  // As commit, but never replaces anything: EEXIST when the target's name is taken.
  std::expected<void, std::error_code> commit_new(FolderFlush flush = FolderFlush::Now);

  // A path that opens the staged content, for a caller that checks it before
  // committing (through /proc/self/fd while it has no name), and the folder of the target.
  std::filesystem::path staged_path() const;
  const OpenFolder& folder() const { return folder_; }
  // The staged file's identity, which it keeps once committed (a rename or a new
  // link changes none of it).
  std::expected<FileIdentity, std::error_code> identity() const;

 private:
  friend struct StagedFileWriter;  // the only maker: writes and flushes the temporary file
  StagedFile(OpenFolder folder, std::string target, std::string temp, int fd);
  void abandon() noexcept;
  // Links the unnamed file in under a fresh temporary name; 0 or the system's error.
  int name_unnamed();

  OpenFolder folder_;
  std::string target_;
  // The content: an unnamed file held open, or a file under a temporary name. Both
  // are empty (-1) once committed, abandoned or moved from.
  std::string temp_;
  int fd_ = -1;
};

// A spare file in one folder that replaces files of that folder one after another
// without creating or deleting a file per replacement (some file systems pay
// dearly for both): the new content is flushed into the spare, and the spare and
// the target are swapped in one step, so the target is always whole and the spare
// then holds the old content until the next fill overwrites it. Where the file
// system cannot swap, or the target is missing or no regular file, the spare is
// renamed over the target instead. The spare is removed when this is destroyed; a
// writer killed before that leaves it under a temporary name of its own, for
// remove_dead_writers_temporaries to find.
class SpareFile {
 public:
  explicit SpareFile(OpenFolder folder);
  SpareFile(const SpareFile&) = delete;
  SpareFile& operator=(const SpareFile&) = delete;
  ~SpareFile();

  const OpenFolder& folder() const { return folder_; }

  // Makes `bytes` the flushed content of the spare, with the permission bits of
  // the target `name` (a file of this folder) when it exists. On failure no spare is left.
  std::expected<void, std::error_code> fill(std::string_view name, std::span<const std::uint8_t> bytes);

  // The identity of the filled content, which it keeps once swapped in.
  std::expected<FileIdentity, std::error_code> filled_identity() const;

  // Puts the filled content in place of the target `name` and flushes the folder.
  // On failure the target is as it was and no spare is left. Errors are the
  // operating system's, and changed_since_read where `expected` is given and the
  // target is no longer that file (replace_if_unchanged).
  std::expected<void, std::error_code> swap_into(std::string_view name,
                                                 const std::optional<FileIdentity>& expected = std::nullopt);

 private:
  void remove() noexcept;
  int open_spare(mode_t mode);

  OpenFolder folder_;
  std::string name_;      // chosen on the first fill
  bool present_ = false;  // on disk, filled or holding a replaced content
  bool filled_ = false;   // holding content that is not in place yet
};

// Whether the file `name` of `folder` may be replaced: an existing file only where
// this process could open it for writing, so that a file its owner made read-only
// stays as it is (a rename over it would pass, since it asks only for the folder's
// permission). A missing target may be created. The error is the operating
// system's. Every writer here checks it before it writes; callers that do work
// first check it earlier.
std::expected<void, std::error_code> check_replaceable(const OpenFolder& folder, std::string_view name);
std::expected<void, std::error_code> check_replaceable(const std::filesystem::path& target);

// Writes `bytes` to a flushed temporary file beside the file `name` of `folder`,
// keeping the target's permission bits when it exists. On failure nothing is left
// behind; the error is the operating system's.
std::expected<StagedFile, std::error_code> stage_replacement(const OpenFolder& folder, std::string_view name,
                                                             std::span<const std::uint8_t> bytes);

// Streams the content through `fill`, which writes to the open file `fd` and returns
// the error that stops it, into a flushed temporary file beside `target` that has
// the permission bits `mode` (not the target's: content not yet checked need not be
// executable). The target's folder is the one its path names now. On failure
// nothing is left behind.
std::expected<StagedFile, std::error_code> stage_streamed_replacement(
    const std::filesystem::path& target, mode_t mode, const std::function<std::error_code(int fd)>& fill);

// Writes `bytes` to a flushed file beside the file `name` of `folder` that is to
// become that new file (commit_new); nothing is checked about the name yet.
std::expected<StagedFile, std::error_code> stage_new_file(const OpenFolder& folder, std::string_view name,
                                                          std::span<const std::uint8_t> bytes);

// Where `folder` holds `ours` (a file of this writer's) and `target`, exchanges the
// two names in one step while `target` is still the file `expected`; the check
// looks at what the exchange took out, so no other program's save between a check
// and the swap is replaced: where another file came out, the two are exchanged back
// (while the target still holds ours) and the error is changed_since_read. A target
// that is gone is changed too. Afterwards `ours` names the file that was replaced,
// or nothing, where `ours` was renamed over a target checked just before: a target
// that is no regular file (a link, or a folder, where the rename fails), or one on a
// file system that cannot exchange. The folder is not flushed.
enum class Replaced { OursHoldsOld, OursGone };
std::expected<Replaced, std::error_code> replace_if_unchanged(const OpenFolder& folder, const std::string& ours,
                                                              const std::string& target, const FileIdentity& expected);

// Deletes the file `name` of `folder` only while it is the file `expected`: it is
// first moved to a temporary name, where it is looked at, and moved back where it is
// another. changed_since_read then; ENOENT when nothing has that name.
std::expected<void, std::error_code> remove_if_unchanged(const OpenFolder& folder, std::string_view name,
                                                         const FileIdentity& expected);

// Removes from `folder` what writers of this program that were killed left there:
// regular files (never links) named exactly as the writers name their temporary
// files, whose writer's process is gone. A file of any other name, or of a writer
// still running, stays. How many were removed, or the system's error when the
// folder cannot be listed.
std::expected<std::size_t, std::error_code> remove_dead_writers_temporaries(const OpenFolder& folder);

// Writes all of `size` bytes to the open file `fd`, going on after interruptions.
std::error_code write_all(int fd, const std::uint8_t* data, std::size_t size);

// Writes `bytes` as the whole content of the file `name` of `folder`:
// stage_replacement, then commit (with `expected`, only while the target is still
// that file). On failure the target is untouched and the temporary file is removed.
std::expected<void, std::error_code> replace_file(const OpenFolder& folder, std::string_view name,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<FileIdentity>& expected = std::nullopt);
// The same for a target named by its path: its folder is the one the path names now.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes,
                                                  const std::optional<FileIdentity>& expected = std::nullopt);
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target, std::string_view text);

// Writes `bytes` as a new file `name` of `folder`, whole and flushed, or nothing:
// EEXIST when something has that name already, which is left as it is.
std::expected<void, std::error_code> create_new_file(const OpenFolder& folder, std::string_view name,
                                                     std::span<const std::uint8_t> bytes,
                                                     FolderFlush flush = FolderFlush::Now);

inline std::span<const std::uint8_t> text_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace quarvel
