// SPDX-License-Identifier: GPL-3.0-or-later
#include "shell/glob_match.h"

#include <algorithm>
#include <cstddef>
#include <vector>

namespace quarvel::shell {

namespace {

// Dynamic programming over (pattern index, text index) in linear memory, so no
// pattern can take exponential time. In path mode a single `*` stops at '/'.
bool glob(std::string_view p, std::string_view t, bool path_mode) {
  const std::size_t n = t.size();
  std::vector<char> cur(n + 1, 0), next(n + 1, 0);
  cur[0] = 1;
  std::size_t i = 0;
  while (i < p.size()) {
    std::fill(next.begin(), next.end(), 0);
    if (p[i] == '*') {
      bool any_depth = !path_mode || (i + 1 < p.size() && p[i + 1] == '*');
      std::size_t width = (path_mode && any_depth) ? 2 : 1;
      // Reachable positions extend forward over characters the star may eat.
      char reach = 0;
      for (std::size_t j = 0; j <= n; ++j) {
        if (cur[j]) reach = 1;
        next[j] = reach;
        if (j < n && !any_depth && t[j] == '/') reach = 0;
      }
      i += width;
    } else {
      for (std::size_t j = 0; j < n; ++j) {
        if (!cur[j]) continue;
        bool ok = p[i] == '?' ? (!path_mode || t[j] != '/') : p[i] == t[j];
        if (ok) next[j + 1] = 1;
      }
      i += 1;
    }
    std::swap(cur, next);
  }
  return cur[n] != 0;
}

}  // namespace

bool path_glob_match(std::string_view pattern, std::string_view text) { return glob(pattern, text, true); }
bool plain_glob_match(std::string_view pattern, std::string_view text) { return glob(pattern, text, false); }

}  // namespace quarvel::shell
