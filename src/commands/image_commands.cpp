#include "commands/command_table.h"

namespace quarvel {

void register_image_commands(CommandTable&) {}

}  // namespace quarvel
