#include "commands/command_table.h"

namespace quarvel {

void register_batch_commands(CommandTable&) {}

}  // namespace quarvel
