// SPDX-License-Identifier: GPL-3.0-or-later
#include "packer/sprite_name.h"

#include <cstdint>

#include "base/utf8.h"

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
  return lossy_utf8(file_stem(*name));
}

std::string sheet_file_name(std::string_view sheet_path) {
  auto name = last_path_component(sheet_path);
  return name ? lossy_utf8(*name) : std::string("spritesheet.png");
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

}  // namespace quarvel
