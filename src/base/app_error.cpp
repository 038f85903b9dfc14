// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/app_error.h"

#include <cstdio>

namespace quarvel {

namespace {

std::string_view prefix_of(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Image: return "Image error: ";
    case ErrorKind::Io: return "IO error: ";
    case ErrorKind::Database: return "Database error: ";
    case ErrorKind::Json: return "JSON error: ";
    case ErrorKind::InvalidParameter: return "Invalid parameter: ";
    case ErrorKind::Processing: return "Processing error: ";
  }
  // Reached only for a value outside the enumerators, which then gets no prefix.
  return "";
}

}  // namespace

std::string debug_quoted(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          // At most two hex digits here, so the 8-byte buffer holds the six characters and the
          // terminator.
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

// The message carries the "(os error N)" suffix for system and generic codes.
AppError AppError::io(const std::error_code& ec) { return {ErrorKind::Io, os_error_text(ec)}; }

std::string_view error_kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::Image: return "Image";
    case ErrorKind::Io: return "Io";
    case ErrorKind::Database: return "Database";
    case ErrorKind::Json: return "Json";
    case ErrorKind::InvalidParameter: return "InvalidParameter";
    case ErrorKind::Processing: return "Processing";
  }
  return "";
}

std::string app_error_display(const AppError& error) {
  std::string out(prefix_of(error.kind));
  out += error.message;
  return out;
}

// Example: Io with the message a"b gives Io("a\"b").
std::string app_error_debug(const AppError& error) {
  std::string out(error_kind_name(error.kind));
  out += '(';
  out += debug_quoted(error.message);
  out += ')';
  return out;
}

std::string os_error_text(const std::error_code& ec) {
  // Codes of any other category give their message alone, with no number.
  if (ec.category() == std::system_category() || ec.category() == std::generic_category())
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
  return ec.message();
}

}  // namespace quarvel
