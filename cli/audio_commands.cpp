// Subcommands over the audio devices.

#include "cli/commands.h"

namespace zc::cli {

std::vector<Command> audioCommands() { return {}; }

}  // namespace zc::cli
