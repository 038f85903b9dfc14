// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/page_assets.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>

namespace quarvel::shell {

std::optional<std::vector<std::uint8_t>> PageAssetSet::get(std::string_view key) const {
  // The binary search needs `assets_` sorted by key with the same ordering as `<` on string_view;
  // `lower_bound` only finds the first key not less than the request, so the equality test rejects
  // a near miss such as "/index.htm" landing on "/index.html".
  auto it = std::lower_bound(assets_.begin(), assets_.end(), key,
                             [](const EmbeddedAsset& a, std::string_view k) { return a.key < k; });
  if (it == assets_.end() || it->key != key) return std::nullopt;

  // The decoder is created with the library's default allocators; if it cannot be created, the
  // asset is reported absent, the same as a missing key.
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, 65536> chunk;
  const std::uint8_t* next_in = it->brotli.data();
  std::size_t avail_in = it->brotli.size();
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  // The loop runs as long as the decoder stops only for lack of output room, emptying the 64 KiB
  // chunk on each pass, so an asset of any size decodes without knowing its length first.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::uint8_t* next_out = chunk.data();
    std::size_t avail_out = chunk.size();
    result = BrotliDecoderDecompressStream(state, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    // Only the bytes written this pass, up to where `next_out` was advanced, are appended; on
    // failure they are discarded below.
    out.insert(out.end(), chunk.data(), next_out);
  }
  // Freed before the result is judged, so every path after a successful create releases the
  // decoder.
  BrotliDecoderDestroyInstance(state);
  // NEEDS_MORE_INPUT here means the data ended before the stream did.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || avail_in != 0) return std::nullopt;
  return out;
}

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes %XX escapes; a '%' not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    // Both hex digits must lie inside the input, so a trailing "%4" is kept as text, while "%2F"
    // becomes '/' and can add a separator the request did not show.
    if (in[i] == '%' && i + 2 < in.size()) {
      int hi = hex_value(in[i + 1]), lo = hex_value(in[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(in[i]);
  }
  return out;
}

}  // namespace

std::optional<ResolvedAsset> resolve_asset(const PageAssetSet& set, std::string_view request_path) {
  std::string_view trimmed = request_path;
  if (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // Decoding comes after the trailing '/' is trimmed, so "/docs%2F" keeps its decoded '/'.
  std::string path = percent_decode(trimmed);
  if (path.empty())
    path = "index.html";
  else if (path.front() == '/')
    path.erase(0, 1);

  // For "/docs/", the keys tried are "/docs", "/docs.html", "/docs/index.html" and "/index.html";
  // the last one means any path without a match gets the index page if the set has one.
  const std::array<std::string, 4> candidates = {path, path + ".html", path + "/index.html", std::string("index.html")};
  for (const std::string& candidate : candidates) {
    std::string key = "/" + candidate;
    if (auto bytes = set.get(key)) return ResolvedAsset{std::move(key), std::move(*bytes)};
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view key) {
  struct Type {
    std::string_view ext, mime;
  };
  static constexpr std::array<Type, 12> types = {{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".json", "application/json"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
      {".webp", "image/webp"},
  }};
  for (const Type& t : types)
    if (key.size() >= t.ext.size() && key.substr(key.size() - t.ext.size()) == t.ext) return t.mime;
  return "application/octet-stream";
}

}  // namespace quarvel::shell
