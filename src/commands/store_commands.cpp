// SPDX-License-Identifier: GPL-3.0-or-later
// The ten project and setting commands. Each runs at once in the dispatcher:
// find the managed store, read the arguments, then hold the outer lock only while
// the store operation runs, and answer after releasing it.
#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "store/project_store.h"

namespace quarvel::json_read {

// A project record needs all three of id, name and path.
template <>
struct RecordTraits<Project> {
  static constexpr std::string_view name = "Project";
  static constexpr auto fields() {
    return std::tuple{required("id", &Project::id), required("name", &Project::name), required("path", &Project::path)};
  }
};

// The three source folders may be absent; the two output folders and the pack file name must be
// present.
template <>
struct RecordTraits<ProjectFolders> {
  static constexpr std::string_view name = "ProjectFolders";
  static constexpr auto fields() {
    using F = ProjectFolders;
    return std::tuple{optional("downscale_folder", &F::downscale_folder),
                      optional("process_folder", &F::process_folder),
                      optional("pack_folder", &F::pack_folder),
                      required("downscale_output_folder", &F::downscale_output_folder),
                      required("process_output_folder", &F::process_output_folder),
                      required("pack_output_filename", &F::pack_output_filename)};
  }
};

}  // namespace quarvel::json_read

namespace quarvel {

namespace {

// When no store was installed in the app state, every store command answers with this shell error,
// naming the command, before reading any of its own arguments.
std::expected<ManagedStore*, Answer> managed_store(const CommandRequest& request, AppState& state) {
  if (!state.store)
    return std::unexpected(
        shell_error_answer(fmt::format("state not managed for field `db` on command `{}`", request.name)));
  return state.store.get();
}

// The outer lock is held only for the operation's call and released when this returns, so building
// the answer from the result happens outside the lock.
template <class Operation>
auto run_locked(ManagedStore& managed, Operation&& operation) {
  std::lock_guard lock(managed.outer);
  return operation(managed.store);
}

}  // namespace

void register_store_commands(CommandTable& table) {
  table.add_store("get_projects", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    // The operation captures nothing, as the listing needs only the store.
    return answer_with(run_locked(*managed, [](const ProjectStore& s) { return get_projects(s); }));
  });

  table.add_store("add_project", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(name, required_arg<std::string>(r, "name"));
    // The project's path is recorded, never opened: it is no path argument of the policy's.
    QV_ARG(path, required_path_arg(r, "path"));
    // Capturing by reference is sound because the operation runs before this lambda returns.
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return add_project(s, name, path); }));
  });

  table.add_store("remove_project", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    // Ids are read as signed 64-bit integers; a missing or ill-typed id is answered before the
    // lock is taken.
    QV_ARG(id, required_arg<std::int64_t>(r, "id"));
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return delete_project(s, id); }));
  });

  table.add_store("get_current_project_id", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    return answer_with(run_locked(*managed, [](const ProjectStore& s) { return get_current_project_id(s); }));
  });

  table.add_store("set_current_project_id", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(id, optional_arg<std::int64_t>(r, "id"));
    // The id is optional, so an absent id reaches set_current_project_id as an empty optional
    // rather than as an argument error.
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return set_current_project_id(s, id); }));
  });

  table.add_store("get_project_settings", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(project_id, required_arg<std::int64_t>(r, "projectId"));
    // The project id is read from projectId in camelCase, unlike the snake_case fields of the
    // records above.
    return answer_with(
        run_locked(*managed, [&](const ProjectStore& s) { return get_project_settings(s, project_id); }));
  });

  table.add_store("get_project_setting", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(project_id, required_arg<std::int64_t>(r, "projectId"));
    QV_ARG(key, required_arg<std::string>(r, "key"));
    return answer_with(
        run_locked(*managed, [&](const ProjectStore& s) { return get_project_setting(s, project_id, key); }));
  });

  table.add_store("set_project_setting", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(project_id, required_arg<std::int64_t>(r, "projectId"));
    QV_ARG(key, required_arg<std::string>(r, "key"));
    QV_ARG(value, required_arg<std::string>(r, "value"));
    return answer_with(
        run_locked(*managed, [&](const ProjectStore& s) { return set_project_setting(s, project_id, key, value); }));
  });

  // App settings are keyed by the key alone, with no project id.
  table.add_store("get_app_setting", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(key, required_arg<std::string>(r, "key"));
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return get_app_setting(s, key); }));
  });

  table.add_store("set_app_setting", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(key, required_arg<std::string>(r, "key"));
    QV_ARG(value, required_arg<std::string>(r, "value"));
    // Key and value are both plain strings; any structure inside the value is left to the caller.
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return set_app_setting(s, key, value); }));
  });
}

}  // namespace quarvel
