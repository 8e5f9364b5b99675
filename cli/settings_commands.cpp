// Subcommands over the settings file.

#include "settings/config.h"
#include "cli/commands.h"

namespace zc::cli {

namespace {

// What the program does when its window closes: read the settings and write
// them back in the current format (a clear-text password gets protected).
int config(const Command& self, const Args& a) {
  if (!a.empty()) return usageError(self);
  const Config cfg = LoadConfig();
  if (auto saved = SaveConfig(cfg); !saved) return fail(saved.error().text);
  printJson({{"path", configPath()}});
  return 0;
}

}  // namespace

std::vector<Command> settingsCommands() {
  return {
      {"config", "", "Lee la configuración y la vuelve a guardar, como al cerrar el programa.", config},
  };
}

}  // namespace zc::cli
