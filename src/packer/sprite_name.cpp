#include "packer/sprite_name.h"

#include <cstdint>

namespace quarvel {

namespace {

struct ComponentSpan {
  std::size_t begin;
  std::size_t end;
};

std::optional<ComponentSpan> last_component_span(std::string_view path) {
  std::size_t end = path.size();
  for (;;) {
    while (end > 0 && path[end - 1] == '/') --end;
    if (end == 0) return std::nullopt;  // empty, or only the root
    const std::size_t slash = path.rfind('/', end - 1);
    const std::size_t begin = slash == std::string_view::npos ? 0 : slash + 1;
    const std::string_view component = path.substr(begin, end - begin);
    if (component == "..") return std::nullopt;
    if (component == ".") {
      if (begin == 0) return std::nullopt;  // the path is the current folder itself
      end = begin;                          // "a/." names a
      continue;
    }
    return ComponentSpan{begin, end};
  }
}

// Length of the well-formed UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_sequence_length(std::string_view s) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(s[i]); };
  const std::uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  std::size_t length;
  std::uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < length || byte(1) < lo || byte(1) > hi) return 0;
  for (std::size_t i = 2; i < length; ++i)
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  return length;
}

}  // namespace

std::optional<std::string_view> last_path_component(std::string_view path) {
  auto span = last_component_span(path);
  if (!span) return std::nullopt;
  return path.substr(span->begin, span->end - span->begin);
}

std::string_view file_stem(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return file_name;
  return file_name.substr(0, dot);
}

std::string sprite_name(std::string_view path) {
  auto name = last_path_component(path);
  if (!name) return "unknown";
  return to_valid_utf8(file_stem(*name));
}

std::string sheet_file_name(std::string_view sheet_path) {
  auto name = last_path_component(sheet_path);
  return name ? to_valid_utf8(*name) : std::string("spritesheet.png");
}

std::string metadata_path(std::string_view sheet_path) {
  auto span = last_component_span(sheet_path);
  // Without a file name to rename, the file goes inside the path under the
  // fallback name, so it can never land on the sheet itself.
  if (!span) return std::string(sheet_path) + (sheet_path.ends_with('/') ? "" : "/") + "spritesheet.json";
  const std::string_view name = sheet_path.substr(span->begin, span->end - span->begin);
  std::string out(sheet_path.substr(0, span->begin));
  out += file_stem(name);
  out += ".json";
  return out;
}

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const std::size_t length = utf8_sequence_length(text);
    if (length == 0) {
      out += "\xEF\xBF\xBD";
      text.remove_prefix(1);
    } else {
      out += text.substr(0, length);
      text.remove_prefix(length);
    }
  }
  return out;
}

}  // namespace quarvel
