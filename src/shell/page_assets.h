// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The page's files, Brotli-compressed at build time and compiled into the program.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::shell {

struct EmbeddedAsset {
  std::string_view key;                  // "/index.html"
  std::span<const std::uint8_t> brotli;  // one Brotli stream
};

class PageAssetSet {
 public:
  // `assets` must be sorted by key; lookup is a binary search on the exact key.
  explicit PageAssetSet(std::span<const EmbeddedAsset> assets) : assets_(assets) {}

  // The decompressed bytes of the asset, or nothing when the key is absent or its
  // stream is damaged or truncated. Decompresses anew on every call.
  std::optional<std::vector<std::uint8_t>> get(std::string_view key) const;
  std::span<const EmbeddedAsset> assets() const { return assets_; }

 private:
  std::span<const EmbeddedAsset> assets_;
};

// A served file: which key answered and its bytes.
struct ResolvedAsset {
  std::string key;
  std::vector<std::uint8_t> bytes;
};

// Resolves a request path: one trailing '/' dropped, percent-escapes decoded, then
// the path, path + ".html", path + "/index.html", and "index.html" are tried in turn.
std::optional<ResolvedAsset> resolve_asset(const PageAssetSet& set, std::string_view request_path);

// The MIME type served for a key, by its extension.
std::string_view content_type_for(std::string_view key);

// The page assets and the default window icon (32 x 32 RGBA) built into this program.
const PageAssetSet& embedded_page_assets();
std::span<const std::uint8_t> default_window_icon_rgba();

}  // namespace quarvel::shell
