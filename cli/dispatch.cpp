#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "cli/commands.h"
#include "common/sample.h"

namespace zc::cli {

namespace {

std::vector<Command> allCommands() {
  std::vector<Command> all;
  for (auto group : {mediaCommands, settingsCommands, engineCommands, dspCommands, broadcastCommands,
                     rasterCommands, audioCommands, updateCommands}) {
    for (auto& c : group()) all.push_back(std::move(c));
  }
  return all;
}

void printHelp(std::ostream& out, const std::vector<Command>& commands) {
  out << "uso: zorzalcast-cli SUBCOMANDO [argumentos]\n\n"
         "Las bibliotecas de Zorzalcast sin la ventana. Cada subcomando escribe un\n"
         "objeto JSON en la salida estándar; los errores van a la salida de errores\n"
         "con estado 1.\n\nSubcomandos:\n";
  for (const auto& c : commands) {
    out << "  " << c.name;
    if (!c.usage.empty()) out << ' ' << c.usage;
    out << "\n      " << c.summary << '\n';
  }
}

}  // namespace

void printJson(const nlohmann::ordered_json& object) {
  std::cout << object.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  std::cout.flush();
}

bool parseSeconds(const std::string& text, double& out) {
  char* end = nullptr;
  out = std::strtod(text.c_str(), &end);
  return !text.empty() && end && *end == '\0' && std::isfinite(out) && out >= 0;
}

int64_t blocksFor(double seconds) {
  // The epsilon keeps a whole number of blocks given in seconds from
  // rounding up to one more.
  return seconds < 0 ? -1 : static_cast<int64_t>(std::ceil(seconds * kSampleRate / kBlockFrames - 1e-9));
}

int fail(const std::string& text) {
  std::cerr << text << '\n';
  return 1;
}

int usageError(const Command& command) {
  return fail("uso: zorzalcast-cli " + command.name + " " + command.usage);
}

int Dispatch(const Args& args) {
  const auto commands = allCommands();
  if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
    printHelp(args.empty() ? std::cerr : std::cout, commands);
    return args.empty() ? 1 : 0;
  }
  for (const auto& c : commands) {
    if (c.name == args[0]) {
      const Args rest(args.begin() + 1, args.end());
      if (!rest.empty() && (rest[0] == "--help" || rest[0] == "-h")) {
        std::cout << "uso: zorzalcast-cli " << c.name << ' ' << c.usage << "\n  " << c.summary << '\n';
        return 0;
      }
      return c.run(c, rest);
    }
  }
  return fail("subcomando desconocido: " + args[0] + " (zorzalcast-cli --help los lista)");
}

}  // namespace zc::cli
