#include "commands/command_table.h"

namespace quarvel {

void register_workspace_commands(CommandTable&) {}

}  // namespace quarvel
