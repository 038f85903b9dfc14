// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one error type of the back end. The operations of the engine, the packer, the
// workspace, the store and the command bodies that can fail return Result<T> (or
// Status). The building blocks beneath them give their bare cause, which the caller
// turns into the AppError of its kind, naming the file: base's folders and file
// writer a std::error_code, its file reader (ReadCause), JSON reader and the image
// codecs a text. A command's argument readers give the rejecting answer instead.
#include <cerrno>
#include <expected>
#include <string>
#include <system_error>
#include <utility>

namespace quarvel {

enum class ErrorKind { Image, Io, Database, Json, InvalidParameter, Processing };

struct AppError {
  ErrorKind kind;
  // The held value's display text: a library's message, or the text itself.
  std::string message;

  static AppError image(std::string m) { return {ErrorKind::Image, std::move(m)}; }
  static AppError io(std::string m) { return {ErrorKind::Io, std::move(m)}; }
  static AppError io(const std::error_code& ec);
  // "{path}: {the system's text}": an I/O failure that names its file.
  static AppError io_at(std::string_view path, const std::error_code& ec);
  static AppError database(std::string m) { return {ErrorKind::Database, std::move(m)}; }
  static AppError json(std::string m) { return {ErrorKind::Json, std::move(m)}; }
  static AppError invalid_parameter(std::string m) { return {ErrorKind::InvalidParameter, std::move(m)}; }
  static AppError processing(std::string m) { return {ErrorKind::Processing, std::move(m)}; }

  bool operator==(const AppError&) const = default;
};

template <class T>
using Result = std::expected<T, AppError>;
using Status = std::expected<void, AppError>;

inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

// "Processing error: Failed to load …" — prefix of the variant, then the held text.
std::string app_error_display(const AppError& error);
// "Processing(\"Failed to load …\")" — variant name and the quoted, escaped text.
std::string app_error_debug(const AppError& error);
std::string_view error_kind_name(ErrorKind kind);
// The text in double quotes with quotes, backslashes and control characters escaped.
std::string debug_quoted(std::string_view text);

// Text of an operating-system error in the system's own words, with its code:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& ec);

// The system's error `err` (by default the last one, errno) as an error code.
inline std::error_code os_error(int err = errno) { return {err, std::system_category()}; }

}  // namespace quarvel

// Propagates the error of an expression returning Result/Status, else binds its value.
#define QV_CONCAT_INNER(a, b) a##b
#define QV_CONCAT(a, b) QV_CONCAT_INNER(a, b)
#define QV_TRY(var, expr)                                                                                     \
  auto QV_CONCAT(qv_try_, __LINE__) = (expr);                                                                 \
  if (!QV_CONCAT(qv_try_, __LINE__)) return std::unexpected(std::move(QV_CONCAT(qv_try_, __LINE__).error())); \
  auto var = std::move(*QV_CONCAT(qv_try_, __LINE__)) /* NOLINT(bugprone-macro-parentheses): a declared name */
#define QV_CHECK(expr)                                                                \
  do {                                                                                \
    auto qv_check_result = (expr);                                                    \
    if (!qv_check_result) return std::unexpected(std::move(qv_check_result.error())); \
  } while (0)
