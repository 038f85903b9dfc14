// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Which paths the commands may use, as the host decides it: the window holds them to
// what the user chose (shell/plugins/path_grants.h), the developer's command host
// lets them go anywhere. Each command names its path arguments and how it uses them
// (commands/command_table.h); the dispatcher asks the policy before the command runs.
#include <string_view>

namespace quarvel {

// How a command uses a path argument.
enum class PathUse {
  Read,         // reads the file
  Write,        // creates or replaces the file
  WriteBeside,  // reads and replaces the file, and may create others beside it in its folder
  Folder,       // a workspace folder: reads and writes in it and everything below it
  InWorkspace,  // a path relative to the command's Folder argument: reads the file there
};

class PathPolicy {
 public:
  virtual ~PathPolicy() = default;
  // Whether a command may use `path`, as the page sent it, so (any use but InWorkspace).
  virtual bool allows(std::string_view path, PathUse use) const = 0;
  // Whether a command may read `path`, a workspace's relative path joined to
  // `workspace`, as a file of that workspace: the path must lie inside it.
  virtual bool allows_in_workspace(std::string_view path, std::string_view workspace) const = 0;
};

// Every path, for the developer's command host and the tests of the commands.
class FreePaths final : public PathPolicy {
 public:
  bool allows(std::string_view, PathUse) const override { return true; }
  bool allows_in_workspace(std::string_view, std::string_view) const override { return true; }
};

inline const PathPolicy& free_paths() {
  static const FreePaths free;
  return free;
}

}  // namespace quarvel
