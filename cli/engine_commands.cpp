// Subcommands over the engine offline: render.

#include "cli/commands.h"

namespace zc::cli {

std::vector<Command> engineCommands() { return {}; }

}  // namespace zc::cli
