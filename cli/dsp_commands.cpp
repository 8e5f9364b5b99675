// Subcommands over the processing stages: process, eq-response, presets.

#include "cli/commands.h"

namespace zc::cli {

std::vector<Command> dspCommands() { return {}; }

}  // namespace zc::cli
