// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The language the web view reports to the page (navigator.language, and the
// default locale of its string comparison), taken from the process locale.
#include <string>

#include "shell/data_dir.h"

namespace quarvel::shell {

// The user's language as a BCP 47 tag, from the first of LC_ALL, LC_MESSAGES and
// LANG that is set and not empty: "en_US.UTF-8" gives "en-US". The C and POSIX
// locales, no locale at all and a name that is no language tag give "en-US".
std::string user_language_tag(const EnvLookup& env = process_env);

}  // namespace quarvel::shell
