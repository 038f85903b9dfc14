#pragma once
// The one way this program replaces a file: the new content goes to a temporary
// file beside the target, is flushed to disk, and is renamed over the target, so a
// crash or a full disk never leaves a torn file and never loses the original.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace quarvel {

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

  // Renames the temporary file over the target. Once only: afterwards, and on
  // failure (the temporary file is then removed), the stage is empty.
  std::expected<void, std::error_code> commit();

 private:
  friend struct StagedFileWriter;  // the only maker: writes and flushes the temporary file
  StagedFile(std::filesystem::path target, std::filesystem::path temp);
  void abandon() noexcept;

  std::filesystem::path target_;
  std::filesystem::path temp_;  // empty once committed, abandoned or moved from
};

// A file rewritten whole many times over, each time atomically, without creating
// or deleting a file per rewrite (some file systems pay dearly for both): the new
// content is flushed into a spare file beside the target and the two are swapped
// in one step, so the spare keeps the old content until the next rewrite fills it.
// Where the file system cannot swap, or the target does not exist yet, the spare is
// renamed over the target instead. The spare is removed when this is destroyed.
class RewrittenFile {
 public:
  explicit RewrittenFile(std::filesystem::path target);
  RewrittenFile(const RewrittenFile&) = delete;
  RewrittenFile& operator=(const RewrittenFile&) = delete;
  ~RewrittenFile();

  // Makes `bytes` the whole content of the target. On failure the target is as it
  // was. The error is the operating system's text.
  std::expected<void, std::error_code> write(std::span<const std::uint8_t> bytes);
  std::expected<void, std::error_code> write(std::string_view text);

 private:
  std::filesystem::path target_;
  std::filesystem::path spare_;  // empty until the first write; a leftover only while `spare_kept_`
  bool spare_kept_ = false;
};

// Writes `bytes` to a flushed temporary file beside `target`, keeping the target's
// permission bits when it exists. The target's folder must exist. On failure
// nothing is left behind; the error is the operating system's text.
std::expected<StagedFile, std::error_code> stage_replacement(const std::filesystem::path& target,
                                                             std::span<const std::uint8_t> bytes);

// Writes `bytes` as the whole content of `target`: stage_replacement, then commit.
// On failure the target is untouched and the temporary file is removed.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::string_view text);

// Copies `source` byte for byte over `target` by the same temporary-file route.
std::expected<void, std::error_code> replace_file_with_copy(const std::filesystem::path& source,
                                                            const std::filesystem::path& target);

}  // namespace quarvel
