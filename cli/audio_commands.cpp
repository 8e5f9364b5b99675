// Subcommands over the audio devices.

#include <string>
#include <vector>

#include "audio/device.h"
#include "cli/commands.h"

namespace zc::cli {

namespace {

// The device lists as the window shows them, without the computer's-sound
// entry that the application appends to the inputs. With no sound server
// reachable each list holds just its default entry.
int devices(const Command& self, const Args& a) {
  if (!a.empty()) return usageError(self);
  const DeviceLists lists = ListDevices();
  std::vector<std::string> outputs, inputs;
  for (const auto& d : lists.outputs) outputs.push_back(d.name);
  for (const auto& d : lists.inputs) inputs.push_back(d.name);
  printJson({{"outputs", outputs}, {"inputs", inputs}});
  return 0;
}

}  // namespace

std::vector<Command> audioCommands() {
  return {
      {"devices", "", "Las salidas y entradas de audio, como las muestra la ventana.", devices},
  };
}

}  // namespace zc::cli
