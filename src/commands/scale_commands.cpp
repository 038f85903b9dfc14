#include "commands/command_table.h"

namespace quarvel {

void register_scale_commands(CommandTable&) {}

}  // namespace quarvel
