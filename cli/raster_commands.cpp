// Subcommands over the icon rasteriser: icon, rec, knob, switch, scale.

#include "cli/commands.h"

namespace zc::cli {

std::vector<Command> rasterCommands() { return {}; }

}  // namespace zc::cli
