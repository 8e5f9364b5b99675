// Subcommands over broadcasting and recording.

#include "cli/commands.h"

namespace zc::cli {

std::vector<Command> broadcastCommands() { return {}; }

}  // namespace zc::cli
