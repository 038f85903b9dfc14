// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/semantic_version.h"

#include <algorithm>
#include <charconv>

namespace quarvel::shell {

namespace {

// The empty string is not numeric.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Allows only ASCII letters, digits and '-', and rejects an empty identifier.
bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Always yields at least one part, and empty parts are kept: "1..2" gives "1", "", "2", and ""
// gives one empty part, which the checks then reject.
std::vector<std::string_view> split_dots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (std::size_t start = 0;;) {
    std::size_t dot = s.find('.', start);
    parts.push_back(s.substr(start, dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// Numeric identifiers compare as numbers (they have no leading zeros, so by length
// first), and below alphanumeric ones, which compare in ASCII order.
int compare_identifier(std::string_view a, std::string_view b) {
  // A numeric identifier sorts below any alphanumeric one. Numbers of different length compare by
  // length, so "9" < "10", and otherwise the comparison is bytewise, so "alpha" < "beta".
  bool na = all_digits(a), nb = all_digits(b);
  if (na != nb) return na ? -1 : 1;
  if (na && a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : c > 0 ? 1 : 0;
}

}  // namespace

// Only "0" may start with '0', so "007" is refused. from_chars rejects values beyond unsigned's
// range, which also yields nothing.
std::optional<unsigned> parse_decimal(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  std::string_view rest = text;
  // Build metadata runs from the first '+'. Each of its identifiers is checked and then dropped,
  // so "1.0.0+" fails on its empty identifier.
  if (auto plus = rest.find('+'); plus != std::string_view::npos) {
    for (std::string_view id : split_dots(rest.substr(plus + 1)))
      if (!identifier_chars(id)) return std::nullopt;
    rest = rest.substr(0, plus);
  }
  std::string_view pre;
  bool has_pre = false;
  // Because build metadata is already cut off, the first '-' here starts the pre-release, and
  // later dashes stay in it: "1.0.0-rc-1" has the pre-release "rc-1".
  if (auto dash = rest.find('-'); dash != std::string_view::npos) {
    pre = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }
  auto core = split_dots(rest);
  if (core.size() != 3) return std::nullopt;
  auto major = parse_decimal(core[0]), minor = parse_decimal(core[1]), patch = parse_decimal(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  SemanticVersion v{*major, *minor, *patch, {}};
  if (has_pre) {
    for (std::string_view id : split_dots(pre)) {
      // Numeric pre-release identifiers may not have leading zeros, and "1.0.0-" fails on its
      // empty identifier.
      if (!identifier_chars(id) || (all_digits(id) && id.size() > 1 && id[0] == '0')) return std::nullopt;
      v.pre_release.emplace_back(id);
    }
  }
  return v;
}

// Major, minor and patch decide first, in that order.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // When either side has no pre-release, two releases tie and a release outranks a pre-release:
  // 1.0.0 > 1.0.0-rc.1.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    if (a.pre_release.empty() == b.pre_release.empty()) return 0;
    return a.pre_release.empty() ? 1 : -1;
  }
  // Identifiers are compared pairwise. If one list is a prefix of the other, the longer one is
  // newer: 1.0.0-alpha < 1.0.0-alpha.1.
  std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (int c = compare_identifier(a.pre_release[i], b.pre_release[i])) return c;
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

}  // namespace quarvel::shell
