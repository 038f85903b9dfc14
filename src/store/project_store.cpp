// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/project_store.h"

#include <charconv>
#include <climits>
#include <functional>
#include <mutex>

#include <fmt/format.h>

#include "base/path_text.h"
#include "base/utf8.h"
#include "store/sqlite.h"

namespace quarvel {

// Held through a shared pointer (see open_database), so every copy of a ProjectStore shares one
// connection and one lock.
struct ProjectStore::Shared {
  std::mutex inner;  // the connection has no mutex of its own: every use holds this
  sqlite::Connection db;
  explicit Shared(sqlite::Connection connection) : db(std::move(connection)) {}
};

namespace {

// Stored in sqlite_master as written, so the layout of these texts is part of the file.
constexpr std::string_view kCreateProjects =
    "CREATE TABLE IF NOT EXISTS projects (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                name TEXT NOT NULL,\n"
    "                path TEXT NOT NULL UNIQUE,\n"
    "                created_at INTEGER NOT NULL,\n"
    "                updated_at INTEGER NOT NULL\n"
    "            )";
// UNIQUE(project_id, key) lets set_project_setting's INSERT OR REPLACE overwrite an existing key.
// With foreign keys on, a project's rows are deleted along with it.
constexpr std::string_view kCreateProjectSettings =
    "CREATE TABLE IF NOT EXISTS project_settings (\n"
    "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
    "                project_id INTEGER NOT NULL,\n"
    "                key TEXT NOT NULL,\n"
    "                value TEXT,\n"
    "                FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,\n"
    "                UNIQUE(project_id, key)\n"
    "            )";
// The key is the primary key, so set_app_setting's INSERT OR REPLACE keeps one row per key.
constexpr std::string_view kCreateAppSettings =
    "CREATE TABLE IF NOT EXISTS app_settings (\n"
    "                key TEXT PRIMARY KEY,\n"
    "                value TEXT\n"
    "            )";

// set_current_project_id's DELETE spells this key out inside its SQL, so the two must stay
// identical.
constexpr std::string_view kCurrentProjectKey = "current_project_id";

// Seconds since the Unix epoch, clamped at 0 by unix_seconds.
std::int64_t now_seconds() { return unix_seconds(std::chrono::system_clock::now()); }

// Runs `sql` with its parameters bound by position and gives the first row's
// column 0 as optional text (no row or NULL: none).
using Binder = std::function<Status(sqlite::Statement&)>;

// The lock is held from prepare to the column read. A missing row and a NULL value both give an
// empty optional.
Result<std::optional<std::string>> first_optional_text(const ProjectStore& store, std::string_view sql,
                                                       const Binder& bind) {
  auto& shared = store.shared();
  std::lock_guard lock(shared.inner);
  QV_TRY(statement, shared.db.prepare(sql));
  QV_CHECK(bind(statement));
  QV_TRY(row, statement.step());
  if (!row) return std::optional<std::string>{};
  return statement.column_optional_text(0);
}

// Runs one statement that gives no rows, under the inner lock.
Status run_locked(const ProjectStore& store, std::string_view sql, const Binder& bind) {
  // Prepares, binds and runs under one hold of the lock, so no other use of the connection
  // interleaves.
  auto& shared = store.shared();
  std::lock_guard lock(shared.inner);
  QV_TRY(statement, shared.db.prepare(sql));
  QV_CHECK(bind(statement));
  return statement.run();
}

}  // namespace

// The three source folders start unset, and the output names have defaults that stored settings
// replace.
ProjectFolders default_project_folders() {
  return ProjectFolders{
      .downscale_folder = std::nullopt,
      .process_folder = std::nullopt,
      .pack_folder = std::nullopt,
      .downscale_output_folder = "downscaled",
      .process_output_folder = "processed",
      .pack_output_filename = "spritesheet.png",
  };
}

std::int64_t unix_seconds(std::chrono::system_clock::time_point t) {
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A time before the epoch gives 0: for example, −5 seconds becomes 0.
  return seconds < 0 ? 0 : static_cast<std::int64_t>(seconds);
}

// Accepts an optional sign followed only by ASCII digits. "+42" gives 42 and "-7" gives −7, while
// " 7", "4x", "" and "-" give none.
std::optional<std::int64_t> parse_project_id(std::string_view text) {
  // from_chars takes a leading '-' but not '+', and stops at the first non-digit.
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  // Digits are checked here, so from_chars cannot stop early at a later character.
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse the magnitude as unsigned so that the most negative value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  // A magnitude beyond UINT64_MAX makes from_chars report out of range, which gives none.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = static_cast<std::uint64_t>(INT64_MAX);
  if (negative) {
    // Negatives reach one further than positives: "-9223372036854775808" (kMax + 1) gives
    // INT64_MIN. It is special-cased because negating it as int64 would overflow, and
    // "9223372036854775808" gives none at the positive check.
    if (magnitude > kMax + 1) return std::nullopt;
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

Result<ProjectStore> open_database(const std::filesystem::path& path) {
  const std::string& text = path.native();
  // Both checks run before opening, so a rejected path never reaches SQLite.
  if (holds_nul(text)) return fail(AppError::database("database path contains a NUL character"));
  if (!is_valid_utf8(text)) return fail(AppError::database("database path is not valid UTF-8"));

  QV_TRY(connection, sqlite::Connection::open(text, sqlite::default_open_flags()));
  QV_CHECK(connection.set_busy_timeout(5000));
  // Cascading deletes of project settings depend on this; the library leaves it off.
  QV_CHECK(connection.execute("PRAGMA foreign_keys = ON"));
  // IF NOT EXISTS means reopening an existing file leaves its tables and rows as they are.
  for (std::string_view create : {kCreateProjects, kCreateProjectSettings, kCreateAppSettings})
    QV_CHECK(connection.execute(create));
  return ProjectStore(std::make_shared<ProjectStore::Shared>(std::move(connection)));
}

Result<std::vector<Project>> get_projects(const ProjectStore& store) {
  auto& shared = store.shared();
  std::lock_guard lock(shared.inner);
  // Newest first by updated_at, which add_project sets and set_current_project_id refreshes.
  QV_TRY(statement, shared.db.prepare("SELECT id, name, path FROM projects ORDER BY updated_at DESC"));
  std::vector<Project> projects;
  for (;;) {
    QV_TRY(row, statement.step());
    if (!row) break;
    // A failing column read returns the error and discards the rows read so far.
    QV_TRY(id, statement.column_int64(0));
    QV_TRY(name, statement.column_text(1));
    QV_TRY(project_path, statement.column_text(2));
    projects.push_back(Project{id, std::move(name), std::move(project_path)});
  }
  return projects;
}

Result<Project> add_project(const ProjectStore& store, const std::string& name, const std::string& path) {
  auto& shared = store.shared();
  std::lock_guard lock(shared.inner);
  // created_at and updated_at take the same instant.
  const std::int64_t now = now_seconds();
  QV_TRY(statement,
         shared.db.prepare("INSERT INTO projects (name, path, created_at, updated_at) VALUES (?1, ?2, ?3, ?4)"));
  QV_CHECK(statement.bind_text(1, name));
  QV_CHECK(statement.bind_text(2, path));
  QV_CHECK(statement.bind_int64(3, now));
  QV_CHECK(statement.bind_int64(4, now));
  // `path` is UNIQUE, so adding an already stored path fails here and no Project is returned.
  QV_CHECK(statement.run());
  // Read under the same lock, so no other insert can come between.
  return Project{shared.db.last_insert_rowid(), name, path};
}

Status delete_project(const ProjectStore& store, std::int64_t id) {
  // With foreign keys on, the project's settings are deleted with it, and an id naming no row
  // matches nothing. current_project_id is left as it is, so it may still name the deleted id.
  return run_locked(store, "DELETE FROM projects WHERE id = ?1",
                    [&](sqlite::Statement& s) { return s.bind_int64(1, id); });
}

Result<std::optional<std::string>> get_app_setting(const ProjectStore& store, const std::string& key) {
  return first_optional_text(store, "SELECT value FROM app_settings WHERE key = ?1",
                             [&](sqlite::Statement& s) { return s.bind_text(1, key); });
}

Status set_app_setting(const ProjectStore& store, const std::string& key, const std::string& value) {
  // INSERT OR REPLACE overwrites the value of an existing key.
  return run_locked(store, "INSERT OR REPLACE INTO app_settings (key, value) VALUES (?1, ?2)",
                    [&](sqlite::Statement& s) -> Status {
                      QV_CHECK(s.bind_text(1, key));
                      return s.bind_text(2, value);
                    });
}

Result<std::optional<std::string>> get_project_setting(const ProjectStore& store, std::int64_t project_id,
                                                       const std::string& key) {
  return first_optional_text(store, "SELECT value FROM project_settings WHERE project_id = ?1 AND key = ?2",
                             [&](sqlite::Statement& s) -> Status {
                               QV_CHECK(s.bind_int64(1, project_id));
                               return s.bind_text(2, key);
                             });
}

Status set_project_setting(const ProjectStore& store, std::int64_t project_id, const std::string& key,
                           const std::string& value) {
  // With foreign keys on, a project_id that names no project makes this insert fail.
  return run_locked(store, "INSERT OR REPLACE INTO project_settings (project_id, key, value) VALUES (?1, ?2, ?3)",
                    [&](sqlite::Statement& s) -> Status {
                      QV_CHECK(s.bind_int64(1, project_id));
                      QV_CHECK(s.bind_text(2, key));
                      return s.bind_text(3, value);
                    });
}

Result<ProjectFolders> get_project_settings(const ProjectStore& store, std::int64_t project_id) {
  ProjectFolders folders = default_project_folders();
  // Each look-up takes the inner lock by itself, so the six values are not read as one snapshot.
  auto look_up = [&](const char* key, auto& field) -> Status {
    QV_TRY(value, get_project_setting(store, project_id, key));
    if (value) field = std::move(*value);  // an empty text replaces the default too
    return {};
  };
  QV_CHECK(look_up("downscale_folder", folders.downscale_folder));
  QV_CHECK(look_up("process_folder", folders.process_folder));
  QV_CHECK(look_up("pack_folder", folders.pack_folder));
  QV_CHECK(look_up("downscale_output_folder", folders.downscale_output_folder));
  QV_CHECK(look_up("process_output_folder", folders.process_output_folder));
  QV_CHECK(look_up("pack_output_filename", folders.pack_output_filename));
  return folders;
}

Result<std::optional<std::int64_t>> get_current_project_id(const ProjectStore& store) {
  QV_TRY(text, get_app_setting(store, std::string(kCurrentProjectKey)));
  // No stored value gives none, and a stored text that parse_project_id rejects also gives none
  // rather than an error.
  if (!text) return std::optional<std::int64_t>{};
  return parse_project_id(*text);
}

Status set_current_project_id(const ProjectStore& store, std::optional<std::int64_t> id) {
  if (!id) {
    // Clearing deletes the row rather than storing an empty value, and the binder has nothing to
    // bind.
    return run_locked(store, "DELETE FROM app_settings WHERE key = 'current_project_id'",
                      [](sqlite::Statement&) -> Status { return {}; });
  }
  // The id is stored as decimal text, for example 42 as "42", which parse_project_id reads back.
  QV_CHECK(set_app_setting(store, std::string(kCurrentProjectKey), fmt::format("{}", *id)));
  auto& shared = store.shared();
  // The setting and the timestamp are written under separate holds of the lock. An id naming no
  // project is stored anyway, and the UPDATE then matches no row.
  std::lock_guard lock(shared.inner);
  const std::int64_t now = now_seconds();
  QV_TRY(statement, shared.db.prepare("UPDATE projects SET updated_at = ?1 WHERE id = ?2"));
  QV_CHECK(statement.bind_int64(1, now));
  QV_CHECK(statement.bind_int64(2, *id));
  return statement.run();
}

}  // namespace quarvel
