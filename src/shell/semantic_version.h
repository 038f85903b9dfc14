// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Semantic versions ("1.4.0", "1.4.0-rc.1+build.5") and their precedence.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarvel::shell {

struct SemanticVersion {
  unsigned major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers after '-'; build metadata is dropped
};

// Parses MAJOR.MINOR.PATCH with an optional pre-release and build metadata; nothing
// when the text is not a semantic version (leading zeros, empty identifiers, ...).
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// A decimal number without sign or leading zeros that fits 32 bits.
std::optional<unsigned> parse_decimal(std::string_view text);

// Precedence: negative, zero or positive as `a` is older than, as old as, or newer
// than `b`. A pre-release is older than its release; build metadata plays no part.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace quarvel::shell
