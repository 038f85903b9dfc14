// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Glob patterns of the grant scopes and window labels.
#include <string_view>

namespace quarvel::shell {

// Path globs: `**` matches any run of characters across '/', `*` any run within one
// component, `?` one character other than '/'. The whole text must match.
bool path_glob_match(std::string_view pattern, std::string_view text);

// Plain globs (URL patterns, labels): `*` matches any run, `?` one character.
bool plain_glob_match(std::string_view pattern, std::string_view text);

}  // namespace quarvel::shell
