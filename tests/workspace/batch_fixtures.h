// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small images and folders for the batch tests, made in code.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/image/rgba_image.h"
#include "workspace/file_hash.h"
#include "../temp_dir.h"

namespace quarvel::batch_fixtures {

using testing::TempDir;

// A workspace folder with its .quarvel/cache folder, as init_workspace makes it.
inline void make_workspace(const std::filesystem::path& root) {
  std::filesystem::create_directories(root / ".quarvel" / "cache");
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::string read_text(const std::filesystem::path& path) {
  auto bytes = read_bytes(path);
  return {bytes.begin(), bytes.end()};
}

inline void write_text(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Every entry under `root`, links not followed, as its kind, permission bits and
// content hash (or link target): equal snapshots mean that nothing there changed.
inline std::map<std::string, std::string> tree_snapshot(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> entries;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const auto status = entry.symlink_status();
    std::string text = std::to_string(static_cast<unsigned>(status.permissions())) + " ";
    if (fs::is_symlink(status))
      text += "link " + fs::read_symlink(entry.path()).string();
    else if (fs::is_regular_file(status))
      text += "file " + sha256_hex(read_bytes(entry.path())).substr(0, 16);
    else if (fs::is_directory(status))
      text += "folder";
    else
      text += "other";
    entries[fs::relative(entry.path(), root).string()] = text;
  }
  return entries;
}

// Native art of random palette colours; some pixels are slightly transparent
// (alpha 250), so that alpha cut-offs change the file.
inline RgbaImage native_art(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  static const Rgba palette[] = {{20, 20, 30, 255},  {200, 40, 40, 255},  {40, 180, 60, 255},
                                 {50, 80, 220, 255}, {240, 220, 60, 250}, {250, 250, 250, 250}};
  std::mt19937 rng(seed);
  RgbaImage art(w, h);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) art.set(x, y, palette[rng() % std::size(palette)]);
  return art;
}

// Each art pixel drawn as a scale × scale block, with the first `shift` columns and
// rows cut off, so that the block grid starts scale − shift pixels from the edge.
inline RgbaImage upscale(const RgbaImage& art, std::uint32_t scale, std::uint32_t shift = 0) {
  RgbaImage image(art.width * scale - shift, art.height * scale - shift);
  for (std::uint32_t y = 0; y < image.height; ++y)
    for (std::uint32_t x = 0; x < image.width; ++x) image.set(x, y, art.get((x + shift) / scale, (y + shift) / scale));
  return image;
}

// Per-pixel random colours: native art with no block structure.
inline RgbaImage noise(std::uint32_t w, std::uint32_t h, std::uint32_t seed) {
  std::mt19937 rng(seed);
  RgbaImage image(w, h);
  for (auto& byte : image.pixels) byte = static_cast<std::uint8_t>(rng());
  for (std::size_t i = 3; i < image.pixels.size(); i += 4) image.pixels[i] = 255;
  return image;
}

}  // namespace quarvel::batch_fixtures
