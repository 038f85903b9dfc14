// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/language_tag.h"

#include <gtest/gtest.h>

#include <map>

namespace quarvel::shell {
namespace {

TEST(UserLanguageTag, FromTheLocaleVariables) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* expected;
  };
  // The cases expect "_" to become "-", the codeset after "." and the modifier after "@" to be
  // dropped, the language lowercased and the region uppercased; a two-letter region, a three-digit
  // one such as 419 and a three-letter language all pass, while anything else, including C and
  // POSIX, gives "en-US".
  const Case cases[] = {
      {{{"LANG", "en_US.UTF-8"}}, "en-US"},
      {{{"LANG", "de_DE@euro"}}, "de-DE"},
      {{{"LANG", "pt_BR"}}, "pt-BR"},
      {{{"LANG", "fr"}}, "fr"},
      {{{"LANG", "es_419.UTF-8"}}, "es-419"},
      {{{"LANG", "EN_gb.utf8"}}, "en-GB"},
      {{{"LANG", "ast_ES.UTF-8"}}, "ast-ES"},
      // LC_ALL overrides LC_MESSAGES, which overrides LANG; empty counts as unset.
      {{{"LC_ALL", "sv_SE.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "fr_FR"}}, "sv-SE"},
      {{{"LC_ALL", ""}, {"LC_MESSAGES", "de_DE.UTF-8"}, {"LANG", "fr_FR"}}, "de-DE"},
      // The C and POSIX locales name no language.
      {{{"LANG", "C.UTF-8"}}, "en-US"},
      {{{"LANG", "C"}}, "en-US"},
      {{{"LANG", "POSIX"}}, "en-US"},
      {{{"LC_ALL", "C.UTF-8"}, {"LANG", "de_DE.UTF-8"}}, "en-US"},
      {{}, "en-US"},
      // Anything else that reads as no tag.
      {{{"LANG", "../../etc/passwd"}}, "en-US"},
      {{{"LANG", "en_USA"}}, "en-US"},
      {{{"LANG", "e"}}, "en-US"},
      {{{"LANG", "zh_CN\"; x"}}, "en-US"},
  };
  for (const Case& c : cases) {
    // Same map-backed lookup as the data folder test: absent keys read as unset, so the empty-case
    // row is a fully bare environment.
    EnvLookup env = [&](std::string_view name) -> std::optional<std::string> {
      auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional(it->second);
    };
    // Joins the case's variables in the map's sorted key order; SCOPED_TRACE then prints that text
    // with any failure in this iteration, naming the environment that caused it.
    std::string where;
    for (const auto& [k, v] : c.env) where += k + "=" + v + " ";
    SCOPED_TRACE(where);
    EXPECT_EQ(user_language_tag(env), c.expected);
  }
}

}  // namespace
}  // namespace quarvel::shell
