// SPDX-License-Identifier: GPL-3.0-or-later
#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <utility>

#include <fmt/format.h>

#include "engine/image/codecs.h"

namespace quarvel::codecs {

namespace {

// Eleven spellings for seven formats, compared with the lower-cased extension. Jpeg has two
// spellings and Pnm has four.
constexpr std::array<std::pair<std::string_view, ImageFormat>, 11> kExtensions{{
    {"png", ImageFormat::Png},
    {"jpg", ImageFormat::Jpeg},
    {"jpeg", ImageFormat::Jpeg},
    {"webp", ImageFormat::WebP},
    {"bmp", ImageFormat::Bmp},
    {"gif", ImageFormat::Gif},
    {"tga", ImageFormat::Tga},
    {"pnm", ImageFormat::Pnm},
    {"ppm", ImageFormat::Pnm},
    {"pgm", ImageFormat::Pnm},
    {"pbm", ImageFormat::Pnm},
}};

}  // namespace

// Example: "Photo.JPG" gives ".JPG", which becomes "jpg" and then Jpeg. "archive.tar.gz" gives
// ".gz", which is refused with a message naming "gz".
CodecResult<ImageFormat> format_from_path(std::string_view path) {
  // filesystem's rule: the last dot of the file name, a leading dot (".png") is no extension.
  std::string ext = std::filesystem::path(path).extension().string();
  // Covers no extension at all (empty) and a name ending in a bare dot, whose extension is just
  // ".".
  if (ext.size() <= 1) return std::unexpected(std::string("The image format could not be determined"));
  std::string lower = ext.substr(1);
  // The cast to unsigned char keeps std::tolower defined for bytes above 127.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  for (const auto& [name, format] : kExtensions)
    if (name == lower) return format;
  // The message keeps the extension in its original case.
  return std::unexpected(fmt::format("The file extension `{}` was not recognized as an image format", ext.substr(1)));
}

// The empty string is returned only for a value outside the seven enumerators.
std::string_view format_name(ImageFormat format) {
  switch (format) {
    case ImageFormat::Png: return "Png";
    case ImageFormat::Jpeg: return "Jpeg";
    case ImageFormat::WebP: return "WebP";
    case ImageFormat::Bmp: return "Bmp";
    case ImageFormat::Gif: return "Gif";
    case ImageFormat::Tga: return "Tga";
    case ImageFormat::Pnm: return "Pnm";
  }
  return "";
}

// The limit is shown in whole MiB; integer division drops any remainder.
std::string limit_text(std::uint64_t width, std::uint64_t height) {
  return fmt::format("The image of {} x {} pixels exceeds the decoding limit of {} MiB", width, height,
                     kMaxImageBytes / (std::uint64_t{1024} * 1024));
}

std::string truncated_text(std::uint64_t width, std::uint64_t height, std::uint64_t least, std::uint64_t held) {
  return fmt::format("The file is truncated: {} x {} pixels need at least {} bytes, and it holds {}", width, height,
                     least, held);
}

}  // namespace quarvel::codecs
