// Subcommands over the audio devices.

#include "audio/device.h"
#include "cli/commands.h"

namespace zc::cli {

namespace {

// The device lists as the window shows them, without the computer's-sound
// entry that the application appends to the inputs. With no sound server
// reachable each list holds just its default entry.
int devices(const Command& self, const Args& a) {
  if (!a.empty()) return usageError(self);
  printJson({{"outputs", ListOutputDevices()}, {"inputs", ListInputDevices()}});
  return 0;
}

}  // namespace

std::vector<Command> audioCommands() {
  return {
      {"devices", "", "Las salidas y entradas de audio, como las muestra la ventana.", devices},
  };
}

}  // namespace zc::cli
