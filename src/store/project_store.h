// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Projects, per-project folder settings and application settings, kept in one
// SQLite database file. Every failure is AppError::database with SQLite's text.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/app_error.h"

namespace quarvel {

// One row of the `projects` table as the page sees it.
struct Project {
  std::int64_t id = 0;
  std::string name;
  std::string path;
  bool operator==(const Project&) const = default;
};

// A project's folder settings; fields in their written order.
struct ProjectFolders {
  std::optional<std::string> downscale_folder;
  std::optional<std::string> process_folder;
  std::optional<std::string> pack_folder;
  std::string downscale_output_folder;
  std::string process_output_folder;
  std::string pack_output_filename;
  bool operator==(const ProjectFolders&) const = default;
};

ProjectFolders default_project_folders();

// A shared handle on the one open connection, which sits behind the store's own
// (inner) lock. Copies share the connection; every statement takes the lock.
class ProjectStore {
 public:
  struct Shared;  // the connection and its lock
  explicit ProjectStore(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
  Shared& shared() const { return *shared_; }

 private:
  std::shared_ptr<Shared> shared_;
};

// Opens (creating if missing) the database file and creates its three tables
// when they are not there yet.
Result<ProjectStore> open_database(const std::filesystem::path& path);

Result<std::vector<Project>> get_projects(const ProjectStore& store);
Result<Project> add_project(const ProjectStore& store, const std::string& name, const std::string& path);
Status delete_project(const ProjectStore& store, std::int64_t id);
Result<std::optional<std::int64_t>> get_current_project_id(const ProjectStore& store);
Status set_current_project_id(const ProjectStore& store, std::optional<std::int64_t> id);
Result<ProjectFolders> get_project_settings(const ProjectStore& store, std::int64_t project_id);
Result<std::optional<std::string>> get_project_setting(const ProjectStore& store, std::int64_t project_id,
                                                       const std::string& key);
Status set_project_setting(const ProjectStore& store, std::int64_t project_id, const std::string& key,
                           const std::string& value);
Result<std::optional<std::string>> get_app_setting(const ProjectStore& store, const std::string& key);
Status set_app_setting(const ProjectStore& store, const std::string& key, const std::string& value);

// The stored current-project text as an id: an optional single '+' or '-', then
// ASCII digits only, within the signed 64-bit range; anything else is none.
std::optional<std::int64_t> parse_project_id(std::string_view text);

// Whole seconds since 1970, truncated; a time before 1970 gives 0.
std::int64_t unix_seconds(std::chrono::system_clock::time_point t);

}  // namespace quarvel
