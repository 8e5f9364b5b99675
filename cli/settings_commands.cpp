// Subcommands over the settings file.

#include <iostream>

#include "settings/config.h"
#include "cli/commands.h"

namespace zc::cli {

namespace {

// What the program does when its window closes: read the settings and write
// them back in the current format (a clear-text password gets protected).
int config(const Command& self, const Args& a) {
  if (!a.empty()) return usageError(self);
  LoadReport loaded;
  Config cfg = LoadConfig(loaded);
  // A new installation's first settings, as the window's first start makes them.
  if (loaded.NoFile) cfg = FirstStartConfig();
  // A damaged file: what was kept and where the original went.
  if (!loaded.Warning.empty()) std::cerr << loaded.Warning << '\n';
  const auto saved = SaveConfig(cfg);
  if (!saved) return fail(saved.error().text);
  // Saved without the password (no key to seal it with): the next
  // connection would fail with no word of why.
  if (!saved.value().Warning.empty()) std::cerr << saved.value().Warning << '\n';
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
