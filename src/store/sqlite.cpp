// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/sqlite.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "base/utf8.h"

namespace quarvel::sqlite {

// SQLITE_OPEN_NOMUTEX puts the connection in multi-thread mode, so a Connection and its Statements
// must never be used by two threads at once; the caller supplies that exclusion.
int default_open_flags() { return SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX; }

namespace {
// A null handle means SQLite could not even allocate a connection, so there is no message to fetch
// from it.
AppError error_of(sqlite3* db) { return AppError::database(db ? sqlite3_errmsg(db) : "out of memory"); }
}  // namespace

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags) {
  sqlite3* raw = nullptr;
  int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  Connection connection(raw);  // closes the handle on every path out
  if (rc != SQLITE_OK) {
    // A failed open usually still yields a handle holding the reason; only without one does the
    // generic text for `rc` stand in, giving e.g. "unable to open database file: /data/app.db".
    std::string message = raw ? sqlite3_errmsg(raw) : sqlite3_errstr(rc);
    return fail(AppError::database(fmt::format("{}: {}", message, path)));
  }
  // With this on, error messages and codes report SQLite's extended result codes for this
  // connection.
  sqlite3_extended_result_codes(raw, 1);
  return connection;
}

// The source is left null so that only one destructor closes the handle.
Connection::Connection(Connection&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // sqlite3_close_v2 defers the real close while statements are unfinalized, so a Statement may
    // outlive its Connection and still finalize.
    if (db_) sqlite3_close_v2(db_);
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Connection::~Connection() {
  if (db_) sqlite3_close_v2(db_);
}

Status Connection::set_busy_timeout(int milliseconds) {
  if (sqlite3_busy_timeout(db_, milliseconds) != SQLITE_OK) return fail(last_error());
  return {};
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // The explicit length means `sql` need not be NUL-terminated; the tail is discarded, so only the
  // first statement in the text is compiled.
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    // After a failed prepare `stmt` is null, and finalizing null does nothing.
    sqlite3_finalize(stmt);
    return fail(last_error());
  }
  // Text that is empty or only whitespace or comments prepares with SQLITE_OK yet gives no
  // statement.
  if (!stmt) return fail(AppError::database("statement text holds no SQL"));
  return Statement(db_, stmt);
}

Status Connection::execute(std::string_view sql) {
  QV_TRY(statement, prepare(sql));
  return statement.run();
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }

// Counts rows touched by the latest INSERT, UPDATE or DELETE on this connection, e.g. 0 when a
// DELETE matched nothing.
std::int64_t Connection::changes() const { return sqlite3_changes64(db_); }

AppError Connection::last_error() const { return error_of(db_); }

// ---- Statement ----

Statement::Statement(Statement&& other) noexcept : db_(other.db_), stmt_(other.stmt_) {
  other.db_ = nullptr;
  other.stmt_ = nullptr;
}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    if (stmt_) sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = other.stmt_;
    other.db_ = nullptr;
    other.stmt_ = nullptr;
  }
  return *this;
}

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

AppError Statement::error() const { return error_of(db_); }

Status Statement::check_bind(int rc) const {
  if (rc != SQLITE_OK) return fail(error());
  return {};
}

Status Statement::bind_text(int index, std::string_view value) {
  // SQLITE_TRANSIENT: SQLite copies the bytes, so the caller's buffer may go.
  return check_bind(sqlite3_bind_text64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}

Status Statement::bind_int64(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

// Any code other than ROW or DONE, including SQLITE_BUSY once the busy timeout runs out, becomes a
// failure.
Result<bool> Statement::step() {
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(error());
}

// Rows, if any, are stepped past and dropped.
Status Statement::run() {
  for (;;) {
    QV_TRY(row, step());
    if (!row) return {};
  }
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Float;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::string_view column_type_name(ColumnType type) {
  switch (type) {
    case ColumnType::Integer: return "Integer";
    // SQLite's name for this storage class is REAL, so Float reports as "Real".
    case ColumnType::Float: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  return "";
}

// Gives e.g. "Invalid column type Null at index: 0, name: id (expected Integer)".
AppError Statement::wrong_type(int index, std::string_view expected) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return AppError::database(fmt::format("Invalid column type {} at index: {}, name: {} (expected {})",
                                        column_type_name(column_type(index)), index, name ? name : "", expected));
}

Result<std::int64_t> Statement::column_int64(int index) const {
  // No conversion is attempted: a TEXT value such as "5" fails here instead of becoming 5.
  if (column_type(index) != ColumnType::Integer) return fail(wrong_type(index, "Integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, index));
}

Result<std::string> Statement::column_text(int index) const {
  if (column_type(index) != ColumnType::Text) return fail(wrong_type(index, "Text"));
  // The text pointer is taken before the byte count, so the count is the UTF-8 length of that
  // text.
  const unsigned char* text = sqlite3_column_text(stmt_, index);
  int size = sqlite3_column_bytes(stmt_, index);
  if (!text) return fail(error());  // out of memory while converting
  std::string value(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
  // SQLite stores text bytes without checking their encoding, so bad UTF-8 can come back.
  if (!quarvel::is_valid_utf8(value)) {
    const char* name = sqlite3_column_name(stmt_, index);
    return fail(AppError::database(fmt::format("Invalid UTF-8 text at index: {}, name: {}", index, name ? name : "")));
  }
  return value;
}

Result<std::optional<std::string>> Statement::column_optional_text(int index) const {
  // NULL is tested first; any other non-text value still fails inside column_text.
  if (column_type(index) == ColumnType::Null) return std::optional<std::string>{};
  QV_TRY(text, column_text(index));
  return std::optional<std::string>{std::move(text)};
}

}  // namespace quarvel::sqlite
