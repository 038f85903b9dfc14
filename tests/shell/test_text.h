// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Small text helpers of the shell's tests.
#include <sodium.h>

#include <string>
#include <string_view>
#include <type_traits>

#include "base/app_error.h"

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

// Standard base64 with padding, as minisign and the configuration write it.
inline std::string base64(std::string_view bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.pop_back();  // the terminating NUL
  return out;
}

}  // namespace quarvel::testing
