// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/setup.h"

#include <filesystem>
#include <system_error>

#include "app/fatal.h"
#include "shell/data_dir.h"
#include "store/project_store.h"

namespace quarvel::app {

std::filesystem::path find_app_data_dir(const shell::AppConfig& config) {
  auto dir = shell::app_data_dir(config.identifier);
  if (!dir) fatal("Failed to get app data directory", dir.error().message);
  return *dir;
}

void setup_app(shell::ShellApp& shell, AppState& state, const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // create_directories reports no error when the path exists as a file.
  if (!ec && !std::filesystem::is_directory(dir, ec) && !ec) ec = std::make_error_code(std::errc::not_a_directory);
  if (ec) fatal("Failed to create app directory", os_error_text(ec));

  // The page may reach the application's own data folder, besides what the user chooses.
  shell.path_grants().grant(dir.string(), shell::PathGrants::Reach::AndBelow,
                            shell::kReadAccess | shell::kWriteAccess | shell::kEditAccess);

  auto store = open_database(dir / "quarvel.db");
  if (!store) fatal("Failed to initialize database", app_error_debug(store.error()));

  // The store first, then the cancel flag; both before the page's first request.
  state.register_store(std::move(*store));
  state.register_batch_cancel_flag();
}

}  // namespace quarvel::app
