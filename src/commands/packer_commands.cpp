// SPDX-License-Identifier: GPL-3.0-or-later
#include <string>
#include <vector>

#include "commands/args.h"
#include "commands/command_table.h"
#include "commands/packer_bodies.h"
#include "commands/settings_readers.h"

namespace quarvel {

void register_packer_commands(CommandTable& table) {
  table.add_task("pack_sprites_command",
                 [](const CommandRequest& request, AppState&) -> TaskStep {
                   QV_ARG(input_paths, required_path_list_arg(request, "inputPaths"));
                   QV_ARG(output_path, required_path_arg(request, "outputPath"));
                   QV_ARG(settings, required_arg<PackerSettings>(request, "settings"));
                   // Paths go on as the caller wrote them: no normalisation, no existence check.
                   return Body([input_paths = std::move(input_paths), output_path = std::move(output_path),
                                settings]() mutable -> Result<std::string> {
                     QV_TRY(result, pack_sprites_body(std::move(input_paths), std::move(output_path), settings));
                     return pack_result_to_json(result);
                   });
                 },
                 // The sheet's metadata goes beside the sheet.
                 {{"inputPaths", PathUse::Read}, {"outputPath", PathUse::WriteBeside}});
}

}  // namespace quarvel
