#include "shell/app_config.h"

#include <charconv>

namespace quarvel::shell {

namespace {

std::optional<unsigned> parse_number(std::string_view s) {
  if (s.empty() || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  unsigned v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

}  // namespace

std::optional<SemanticVersion> parse_semantic_version(std::string_view text) {
  auto d1 = text.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  auto d2 = text.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto a = parse_number(text.substr(0, d1)), b = parse_number(text.substr(d1 + 1, d2 - d1 - 1)),
       c = parse_number(text.substr(d2 + 1));
  if (!a || !b || !c) return std::nullopt;
  return SemanticVersion{*a, *b, *c};
}

std::optional<ParsedUrl> parse_url(std::string_view text) {
  auto sep = text.find("://");
  if (sep == std::string_view::npos || sep == 0) return std::nullopt;
  ParsedUrl url;
  url.scheme = std::string(text.substr(0, sep));
  std::string_view rest = text.substr(sep + 3);
  auto slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  url.path = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  auto colon = authority.rfind(':');
  if (colon != std::string_view::npos) {
    auto port = parse_number(authority.substr(colon + 1));
    if (!port || *port > 65535) return std::nullopt;
    url.port = *port;
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return std::nullopt;
  url.host = std::string(authority);
  return url;
}

}  // namespace quarvel::shell
