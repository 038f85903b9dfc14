// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thin RAII layer over the SQLite 3 C API: one connection, prepared statements
// with parameters bound by position, stepping, and type-checked column reads.
// Every failure is AppError::database carrying SQLite's own message.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/app_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quarvel::sqlite {

// Read-write, create, URI file names, no per-connection mutex (0x8046).
int default_open_flags();

class Statement;

class Connection {
 public:
  // Opens `path` with `flags`, extended result codes on. When SQLite cannot open
  // the file the error text is its message, ": " and the path.
  static Result<Connection> open(const std::string& path, int flags);

  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  Status set_busy_timeout(int milliseconds);
  Result<Statement> prepare(std::string_view sql);
  // Prepares and runs one statement that takes no parameters, to its end.
  Status execute(std::string_view sql);
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;

  // The connection's current error as an AppError (sqlite3_errmsg).
  AppError last_error() const;
  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

enum class ColumnType { Integer, Float, Text, Blob, Null };
std::string_view column_type_name(ColumnType type);

class Statement {
 public:
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Parameters are numbered from 1, as ?1, ?2 in the statement text.
  Status bind_text(int index, std::string_view value);
  Status bind_int64(int index, std::int64_t value);
  Status bind_null(int index);

  // True when a row is ready, false once the statement has run to its end.
  Result<bool> step();
  // Steps until done, for statements that give no rows.
  Status run();

  // Columns are numbered from 0. A value of another kind fails.
  ColumnType column_type(int index) const;
  Result<std::int64_t> column_int64(int index) const;
  // Text that is valid UTF-8.
  Result<std::string> column_text(int index) const;
  // NULL gives none; otherwise as column_text.
  Result<std::optional<std::string>> column_optional_text(int index) const;

 private:
  friend class Connection;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
  AppError error() const;
  Status check_bind(int rc) const;
  AppError wrong_type(int index, std::string_view expected) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace quarvel::sqlite
