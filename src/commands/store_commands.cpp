// The ten project and setting commands. Each runs at once in the dispatcher:
// find the managed store, read the arguments, then hold the outer lock only while
// the store operation runs, and answer after releasing it.
#include <fmt/format.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "commands/answers.h"
#include "commands/args.h"
#include "commands/command_table.h"
#include "store/project_store.h"

namespace quarvel {

namespace {

std::expected<ManagedStore*, Answer> managed_store(const CommandRequest& request, AppState& state) {
  if (!state.store)
    return std::unexpected(
        shell_error_answer(fmt::format("state not managed for field `db` on command `{}`", request.name)));
  return state.store.get();
}

template <class Operation>
auto run_locked(ManagedStore& managed, Operation&& operation) {
  std::lock_guard lock(managed.outer);
  return operation(managed.store);
}

OrderedJson to_json(const Project& project) {
  OrderedJson j = OrderedJson::object();
  j["id"] = project.id;
  j["name"] = project.name;
  j["path"] = project.path;
  return j;
}

OrderedJson optional_json(const std::optional<std::string>& text) {
  return text ? OrderedJson(*text) : OrderedJson(nullptr);
}

OrderedJson to_json(const ProjectFolders& folders) {
  OrderedJson j = OrderedJson::object();
  j["downscale_folder"] = optional_json(folders.downscale_folder);
  j["process_folder"] = optional_json(folders.process_folder);
  j["pack_folder"] = optional_json(folders.pack_folder);
  j["downscale_output_folder"] = folders.downscale_output_folder;
  j["process_output_folder"] = folders.process_output_folder;
  j["pack_output_filename"] = folders.pack_output_filename;
  return j;
}

OrderedJson to_json(const std::vector<Project>& projects) {
  OrderedJson j = OrderedJson::array();
  for (const auto& project : projects) j.push_back(to_json(project));
  return j;
}

OrderedJson to_json(const std::optional<std::string>& text) { return optional_json(text); }

OrderedJson to_json(const std::optional<std::int64_t>& id) { return id ? OrderedJson(*id) : OrderedJson(nullptr); }

template <class T>
Answer answer_with(const Result<T>& result) {
  if (!result) return error_answer(result.error());
  return ok_answer(to_compact_json(to_json(*result)));
}

Answer answer_with(const Status& status) { return status ? ok_answer(null_json()) : error_answer(status.error()); }

}  // namespace

void register_store_commands(CommandTable& table) {
  table.add_store("get_projects", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    return answer_with(run_locked(*managed, [](const ProjectStore& s) { return get_projects(s); }));
  });

  table.add_store("add_project", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(name, required_arg<std::string>(r, "name"));
    QV_ARG(path, required_path_arg(r, "path"));
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return add_project(s, name, path); }));
  });

  table.add_store("remove_project", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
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
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return set_current_project_id(s, id); }));
  });

  table.add_store("get_project_settings", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(project_id, required_arg<std::int64_t>(r, "projectId"));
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
    return answer_with(run_locked(
        *managed, [&](const ProjectStore& s) { return set_project_setting(s, project_id, key, value); }));
  });

  table.add_store("get_app_setting", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(key, required_arg<std::string>(r, "key"));
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return get_app_setting(s, key); }));
  });

  table.add_store("set_app_setting", [](const CommandRequest& r, AppState& state) -> Answer {
    QV_ARG(managed, managed_store(r, state));
    QV_ARG(key, required_arg<std::string>(r, "key"));
    QV_ARG(value, required_arg<std::string>(r, "value"));
    return answer_with(run_locked(*managed, [&](const ProjectStore& s) { return set_app_setting(s, key, value); }));
  });
}

}  // namespace quarvel
