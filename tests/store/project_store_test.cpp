// SPDX-License-Identifier: GPL-3.0-or-later
#include "store/project_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ostream>
#include <fstream>
#include <string>

#include "store/sqlite.h"
#include "../temp_dir.h"

namespace quarvel {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

}  // namespace

// Google Test finds PrintTo through argument-dependent lookup, so it has to live in namespace
// quarvel, outside the anonymous namespace. It makes failed comparisons print a Project as {id,
// "name", "path"} rather than as raw bytes.
void PrintTo(const Project& p, std::ostream* os) {
  *os << "{" << p.id << ", \"" << p.name << "\", \"" << p.path << "\"}";
}

namespace {

// Each test gets its own fresh TempDir, so every database file starts out absent. temp_ is
// declared before dir_, and members are built in declaration order, so dir_'s initializer can
// already read temp_.path().
class ProjectStoreTest : public ::testing::Test {
 protected:
  // Only the path is set here. The file itself is made by the first open_database call; the
  // bad-path tests never open db_path_, so their folder stays empty.
  void SetUp() override { db_path_ = dir_ / "quarvel.db"; }

  // Uses EXPECT rather than ASSERT because ASSERT_* can only be used in functions that return
  // void. On failure, the error message from open_database is streamed into the test output.
  ProjectStore open_store() {
    auto store = open_database(db_path_);
    EXPECT_TRUE(store) << store.error().message;
    return std::move(*store);
  }

  // A second, independent connection to the same file, to look at or plant rows.
  sqlite::Connection raw() {
    // Opened apart from the store, so rows can be read or planted behind the store's back, the way
    // another process would do it.
    auto connection = sqlite::Connection::open(db_path_.string(), sqlite::default_open_flags());
    EXPECT_TRUE(connection) << connection.error().message;
    return std::move(*connection);
  }

  // Runs one query and returns the first column of its first row as an integer. step() must yield
  // a row (true), so the query has to return at least one row. It serves COUNT(*) queries and
  // single-value selects such as updated_at.
  std::int64_t count(const std::string& sql) {
    auto connection = raw();
    auto statement = connection.prepare(sql);
    EXPECT_TRUE(statement) << statement.error().message;
    EXPECT_EQ(statement->step(), Result<bool>(true));
    return *statement->column_int64(0);
  }

  // An ASSERT here stops only this helper, not the calling test. The caller carries on after a
  // failed statement, but the failure is still recorded.
  void raw_exec(const std::string& sql) {
    auto connection = raw();
    auto done = connection.execute(sql);
    ASSERT_TRUE(done) << done.error().message;
  }

  // Must stay declared above dir_, whose initializer reads it.
  testing::TempDir temp_;
  fs::path dir_ = temp_.path();
  fs::path db_path_;
};

// Compares the CREATE statements that SQLite keeps in sqlite_master byte for byte, indentation
// included. Any whitespace change in the schema text fails this test, even when the columns stay
// the same.
TEST_F(ProjectStoreTest, CreatesTablesWithTheirExactSchemaText) {
  open_store();
  const std::pair<const char*, const char*> expected[] = {
      {"projects",
       "CREATE TABLE projects (\n"
       "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "                name TEXT NOT NULL,\n"
       "                path TEXT NOT NULL UNIQUE,\n"
       "                created_at INTEGER NOT NULL,\n"
       "                updated_at INTEGER NOT NULL\n"
       "            )"},
      {"project_settings",
       "CREATE TABLE project_settings (\n"
       "                id INTEGER PRIMARY KEY AUTOINCREMENT,\n"
       "                project_id INTEGER NOT NULL,\n"
       "                key TEXT NOT NULL,\n"
       "                value TEXT,\n"
       "                FOREIGN KEY(project_id) REFERENCES projects(id) ON DELETE CASCADE,\n"
       "                UNIQUE(project_id, key)\n"
       "            )"},
      {"app_settings",
       "CREATE TABLE app_settings (\n"
       "                key TEXT PRIMARY KEY,\n"
       "                value TEXT\n"
       "            )"},
  };
  auto connection = raw();
  for (const auto& [table, sql] : expected) {
    // ?1 is bound to each table name in turn. A step() that returns true means the table exists.
    auto statement = connection.prepare("SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
    ASSERT_TRUE(statement);
    ASSERT_TRUE(statement->bind_text(1, table));
    ASSERT_EQ(statement->step(), Result<bool>(true)) << table;
    EXPECT_EQ(*statement->column_text(0), sql) << table;
  }
}

// The inner block destroys the first store before the second open, so the reopen reads the file as
// the first connection left it.
TEST_F(ProjectStoreTest, ReopeningKeepsExistingRows) {
  {
    auto store = open_store();
    ASSERT_TRUE(add_project(store, "a", "/a"));
    ASSERT_TRUE(set_app_setting(store, "outline_color", "#000000"));
  }
  auto store = open_store();
  EXPECT_EQ(get_projects(store)->size(), 1u);
  EXPECT_EQ(*get_app_setting(store, "outline_color"), "#000000");
}

// Writes plain text where a database is expected. The error must carry SQLite's own message and be
// raised by open_database, not by a later query.
TEST_F(ProjectStoreTest, FileThatIsNotADatabaseFailsAtOpen) {
  std::ofstream(db_path_) << "this is plainly not an SQLite file, but long enough to have a header........";
  auto store = open_database(db_path_);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), AppError::database("file is not a database"));
}

// The parent folder does not exist, so SQLite cannot create the file. The expected text is
// SQLite's message followed by the path.
TEST_F(ProjectStoreTest, UnopenableFileNamesSqliteMessageAndPath) {
  fs::path path = dir_ / "missing-folder" / "quarvel.db";
  auto store = open_database(path);
  ASSERT_FALSE(store);
  EXPECT_EQ(store.error(), AppError::database("unable to open database file: " + path.string()));
}

// One path holds an embedded NUL byte, the other a byte that is not valid UTF-8. Both must fail as
// Database errors before any file is created, which the is_empty check confirms.
TEST_F(ProjectStoreTest, PathsThatCannotBeTextFailBeforeOpening) {
  const std::string bad_paths[] = {
      (dir_ / "quarvel").string() + std::string(1, '\0') + ".db",
      (dir_ / "quarvel\xff.db").string(),
  };
  for (const auto& bad : bad_paths) {
    auto store = open_database(fs::path(bad));
    ASSERT_FALSE(store);
    EXPECT_EQ(store.error().kind, ErrorKind::Database);
  }
  EXPECT_TRUE(fs::is_empty(dir_)) << "nothing may be created";
}

// Project names may repeat, but paths are UNIQUE. A second add with the same path fails with
// SQLite's constraint message, and the table still holds 2 rows.
TEST_F(ProjectStoreTest, AddAndListProjects) {
  auto store = open_store();
  EXPECT_EQ(get_projects(store), Result<std::vector<Project>>(std::vector<Project>{}));

  auto first = add_project(store, "Sprites", "/p/one");
  auto second = add_project(store, "Sprites", "/p/two");  // names may repeat
  ASSERT_TRUE(first && second);
  EXPECT_EQ(*first, (Project{first->id, "Sprites", "/p/one"}));
  EXPECT_NE(first->id, second->id);

  auto duplicate = add_project(store, "Other", "/p/one");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), AppError::database("UNIQUE constraint failed: projects.path"));

  auto projects = get_projects(store);
  ASSERT_TRUE(projects);
  ASSERT_EQ(projects->size(), 2u);
  // On insert, created_at and updated_at hold the same positive value.
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects WHERE created_at = updated_at AND created_at > 0"), 2);
}

TEST_F(ProjectStoreTest, TextRoundTripsExactly) {
  auto store = open_store();
  // The s suffix keeps the embedded NUL in "a\0b"; a plain literal would end at the NUL. Each text
  // serves as a setting key, a setting value, a project name and part of a path, which gives 4
  // distinct paths and so 4 projects.
  const std::string texts[] = {"", "a\0b"s, "caf\xc3\xa9 \xf0\x9f\x8e\xa8", "'; DROP TABLE projects; --"};
  for (const auto& text : texts) {
    ASSERT_TRUE(set_app_setting(store, text, text));
    EXPECT_EQ(*get_app_setting(store, text), std::optional<std::string>(text));
    auto project = add_project(store, text, "/path/" + text);
    ASSERT_TRUE(project);
    auto projects = *get_projects(store);
    // Looked up by id, because get_projects sorts by updated_at, and rows added within the same
    // second may tie.
    auto found = std::find_if(projects.begin(), projects.end(), [&](const Project& q) { return q.id == project->id; });
    ASSERT_NE(found, projects.end());
    EXPECT_EQ(*found, *project);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM projects"), 4);
}

TEST_F(ProjectStoreTest, MakingAProjectCurrentMovesItToTheFront) {
  auto store = open_store();
  auto a = *add_project(store, "a", "/a");
  auto b = *add_project(store, "b", "/b");
  auto c = *add_project(store, "c", "/c");
  // Timestamps are fixed so the order does not hang on the clock: a and b get 100, c gets 200. The
  // expected order b, c, a holds only if making b current raises its updated_at above 200, with
  // the list sorted newest first.
  raw_exec("UPDATE projects SET updated_at = 100");
  raw_exec("UPDATE projects SET updated_at = 200 WHERE id = " + std::to_string(c.id));

  ASSERT_TRUE(set_current_project_id(store, b.id));
  auto projects = *get_projects(store);
  ASSERT_EQ(projects.size(), 3u);
  EXPECT_EQ(projects[0], b);
  EXPECT_EQ(projects[1], c);
  EXPECT_EQ(projects[2], a);
  EXPECT_EQ(*get_current_project_id(store), std::optional<std::int64_t>(b.id));
}

// An id with no project (-5) is still stored, as the text "-5", and no project's updated_at moves
// off 100. Clearing removes the key outright, and clearing an already absent key still succeeds.
TEST_F(ProjectStoreTest, CurrentProjectIdForUnknownIdAndClearing) {
  auto store = open_store();
  auto a = *add_project(store, "a", "/a");
  raw_exec("UPDATE projects SET updated_at = 100");

  ASSERT_TRUE(set_current_project_id(store, -5));
  EXPECT_EQ(*get_app_setting(store, "current_project_id"), "-5");
  EXPECT_EQ(*get_current_project_id(store), std::optional<std::int64_t>(-5));
  EXPECT_EQ(count("SELECT updated_at FROM projects WHERE id = " + std::to_string(a.id)), 100);

  ASSERT_TRUE(set_current_project_id(store, std::nullopt));
  EXPECT_EQ(*get_current_project_id(store), std::nullopt);
  EXPECT_EQ(*get_app_setting(store, "current_project_id"), std::nullopt);
  EXPECT_TRUE(set_current_project_id(store, std::nullopt)) << "clearing an absent key succeeds";
}

// Accepts one optional sign, leading zeros and the full int64 range. Spaces, trailing characters,
// a lone or doubled sign, an empty string and a decimal point all read as no id, not as an error.
// "9223372036854775808" is INT64_MAX + 1, so it reads as nullopt.
TEST_F(ProjectStoreTest, CurrentProjectIdParsesStrictDecimalText) {
  auto store = open_store();
  const std::pair<std::string, std::optional<std::int64_t>> cases[] = {
      {"7", 7},
      {"+7", 7},
      {"-3", -3},
      {"007", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {" 7", std::nullopt},
      {"7 ", std::nullopt},
      {"7a", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"", std::nullopt},
      {"+-1", std::nullopt},
      {"1.0", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {"-9223372036854775809", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& [text, expected] : cases) {
    ASSERT_TRUE(set_app_setting(store, "current_project_id", text));
    // The whole Result is compared, so a read that returns an error fails the case as well.
    EXPECT_EQ(get_current_project_id(store), Result<std::optional<std::int64_t>>(expected)) << '"' << text << '"';
  }
}

// Deleting a project removes only its own setting rows through ON DELETE CASCADE; b's row remains,
// so the count is 1. The current-project setting still names the deleted a.
TEST_F(ProjectStoreTest, DeletingAProjectCascadesToItsSettingsOnly) {
  auto store = open_store();
  auto a = *add_project(store, "a", "/a");
  auto b = *add_project(store, "b", "/b");
  ASSERT_TRUE(set_project_setting(store, a.id, "pack_folder", "/out"));
  ASSERT_TRUE(set_project_setting(store, b.id, "pack_folder", "/keep"));
  ASSERT_TRUE(set_current_project_id(store, a.id));

  ASSERT_TRUE(delete_project(store, a.id));
  EXPECT_EQ(*get_projects(store), std::vector<Project>{b});
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_settings"), 1);
  EXPECT_EQ(*get_project_setting(store, a.id, "pack_folder"), std::nullopt);
  EXPECT_EQ(*get_project_setting(store, b.id, "pack_folder"), "/keep");
  // The current id is not tidied away with the project.
  EXPECT_EQ(*get_current_project_id(store), std::optional<std::int64_t>(a.id));

  // Deleting an id that matches no row succeeds and leaves the other project alone.
  EXPECT_TRUE(delete_project(store, 12345));
  EXPECT_EQ(get_projects(store)->size(), 1u);
}

TEST_F(ProjectStoreTest, ProjectSettingsFallBackToDefaults) {
  auto store = open_store();
  // The first three folders have no default; the last three fall back to fixed names. A project id
  // with no row (999) also gets these defaults.
  const ProjectFolders defaults{std::nullopt, std::nullopt, std::nullopt, "downscaled", "processed", "spritesheet.png"};
  EXPECT_EQ(default_project_folders(), defaults);
  EXPECT_EQ(*get_project_settings(store, 999), defaults);

  auto p = *add_project(store, "p", "/p");
  EXPECT_EQ(*get_project_settings(store, p.id), defaults);

  ASSERT_TRUE(set_project_setting(store, p.id, "process_folder", "/in"));
  // An empty string is a stored value and overrides the default; it is not read as absent.
  ASSERT_TRUE(set_project_setting(store, p.id, "downscale_output_folder", ""));
  ASSERT_TRUE(set_project_setting(store, p.id, "pack_output_filename", "first.png"));
  // A second set of the same key replaces the value in place through UNIQUE(project_id, key), so
  // only one row with that key remains.
  ASSERT_TRUE(set_project_setting(store, p.id, "pack_output_filename", "sheet.png"));
  // A key that is none of the folder fields is stored and can be read on its own, but it leaves
  // the ProjectFolders result unchanged.
  ASSERT_TRUE(set_project_setting(store, p.id, "theme", "dark"));

  ProjectFolders expected = defaults;
  expected.process_folder = "/in";
  expected.downscale_output_folder = "";
  expected.pack_output_filename = "sheet.png";
  EXPECT_EQ(*get_project_settings(store, p.id), expected);
  EXPECT_EQ(*get_project_setting(store, p.id, "theme"), "dark");
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_settings WHERE key = 'pack_output_filename'"), 1);

  ASSERT_TRUE(set_app_setting(store, "outline_color", "#111111"));
  ASSERT_TRUE(set_app_setting(store, "outline_color", "#222222"));
  EXPECT_EQ(*get_app_setting(store, "outline_color"), "#222222");
  EXPECT_EQ(count("SELECT COUNT(*) FROM app_settings"), 1);
}

// Project 42 does not exist, so the foreign key rejects the insert. This shows foreign keys are
// enforced on the store's own connection, which the cascade test above also depends on.
TEST_F(ProjectStoreTest, SettingForMissingProjectFailsOnForeignKey) {
  auto store = open_store();
  auto result = set_project_setting(store, 42, "pack_folder", "/x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), AppError::database("FOREIGN KEY constraint failed"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM project_settings"), 0);
}

// Rows are planted with values of the wrong kind. A NULL value reads as an absent setting, while a
// blob or text that is not valid UTF-8 makes the read fail with a Database error.
TEST_F(ProjectStoreTest, StoredValuesOfTheWrongKindFailTheRead) {
  auto store = open_store();
  auto p = *add_project(store, "p", "/p");
  raw_exec(
      "INSERT INTO app_settings (key, value) VALUES ('null', NULL), ('blob', x'00ff'),"
      " ('bad_utf8', CAST(x'61ff' AS TEXT))");
  EXPECT_EQ(*get_app_setting(store, "null"), std::nullopt);
  for (const char* key : {"blob", "bad_utf8"}) {
    auto value = get_app_setting(store, key);
    ASSERT_FALSE(value) << key;
    EXPECT_EQ(value.error().kind, ErrorKind::Database) << key;
  }

  // The TEXT columns turn numbers into text, so only a blob is another kind here.
  raw_exec("INSERT INTO project_settings (project_id, key, value) VALUES (" + std::to_string(p.id) +
           ", 'process_folder', x'01')");
  EXPECT_FALSE(get_project_settings(store, p.id));

  // Turns every project name into a blob. One bad row is enough to fail the whole listing.
  raw_exec("UPDATE projects SET name = x'6162'");
  auto projects = get_projects(store);
  ASSERT_FALSE(projects);
  EXPECT_EQ(projects.error().kind, ErrorKind::Database);
}

// Times truncate to whole seconds: 1999 ms gives 1, not 2. Any time before the epoch, whether -500
// ms or a day earlier, clamps to 0.
TEST(UnixSeconds, TruncatesAndClampsBefore1970) {
  using namespace std::chrono;
  const std::pair<system_clock::time_point, std::int64_t> cases[] = {
      {system_clock::time_point{}, 0},
      {system_clock::time_point{milliseconds(1999)}, 1},
      {system_clock::time_point{milliseconds(-500)}, 0},
      {system_clock::time_point{seconds(-86400)}, 0},
      {system_clock::time_point{seconds(1'700'000'000)}, 1'700'000'000},
  };
  for (const auto& [t, expected] : cases) EXPECT_EQ(unix_seconds(t), expected);
}

}  // namespace
}  // namespace quarvel
