// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/language_tag.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace quarvel::shell {

namespace {

constexpr const char* kFallbackTag = "en-US";

bool all_of(std::string_view s, int (*test)(int)) {
  return std::all_of(s.begin(), s.end(), [test](unsigned char c) { return test(c) != 0; });
}

std::string cased(std::string_view s, int (*to)(int)) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(to(static_cast<unsigned char>(c)));
  return out;
}

// "language[_territory][.codeset][@modifier]" as "language[-TERRITORY]"; empty when
// the name holds no language and territory of the usual forms.
std::string tag_of_locale(std::string_view name) {
  name = name.substr(0, name.find_first_of(".@"));
  const std::size_t cut = name.find_first_of("_-");
  const std::string_view language = name.substr(0, cut);
  if (language.size() < 2 || language.size() > 3 || !all_of(language, isalpha)) return {};
  std::string tag = cased(language, tolower);
  if (cut == std::string_view::npos) return tag;
  const std::string_view territory = name.substr(cut + 1);
  const bool letters = territory.size() == 2 && all_of(territory, isalpha);
  const bool digits = territory.size() == 3 && all_of(territory, isdigit);  // a UN M.49 region
  if (!letters && !digits) return {};
  return tag + "-" + cased(territory, toupper);
}

}  // namespace

std::string user_language_tag(const EnvLookup& env) {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const std::optional<std::string> value = env(variable);
    if (!value || value->empty()) continue;
    // The first variable that is set decides, as it does for the C library.
    const std::string tag = tag_of_locale(*value);
    return tag.empty() ? kFallbackTag : tag;
  }
  return kFallbackTag;
}

}  // namespace quarvel::shell
