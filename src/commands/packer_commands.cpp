#include "commands/command_table.h"

namespace quarvel {

void register_packer_commands(CommandTable&) {}

}  // namespace quarvel
