// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small text helpers of the shell's tests.
#include <sodium.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/app_error.h"
#include "../base64_text.h"

namespace quarvel::testing {

// The error text of a result, or "" when it holds a value (g++ 12 has no error_or).
template <class Expected>
std::string error_of(const Expected& result) {
  if (result) return std::string();
  if constexpr (std::is_same_v<typename Expected::error_type, AppError>)
    return result.error().message;
  else
    return std::string(result.error());
}

}  // namespace quarvel::testing
