#include "commands/command_table.h"

namespace quarvel {

void register_store_commands(CommandTable&) {}

}  // namespace quarvel
