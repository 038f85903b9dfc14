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

namespace quarvel {

// Writes `bytes` as the whole content of `target`. The target's folder must exist.
// On failure the target is untouched and the temporary file is removed; the error
// is the operating system's text.
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> replace_file(const std::filesystem::path& target,
                                                  std::string_view text);

// Copies `source` byte for byte over `target` by the same temporary-file route.
std::expected<void, std::error_code> replace_file_with_copy(const std::filesystem::path& source,
                                                            const std::filesystem::path& target);

}  // namespace quarvel
