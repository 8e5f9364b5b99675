#pragma once

// The subcommands of zorzalcast-cli, grouped by the subsystem they wrap.
// Their names, arguments and output shapes are a stable interface: extend
// them, never change what an existing one prints.

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace zc::cli {

using Args = std::vector<std::string>;

struct Command {
  std::string name;
  std::string usage;    // arguments, as shown by --help
  std::string summary;  // one line, Spanish
  // Returns the process exit status. Args exclude the subcommand's name;
  // the command itself is passed for its usage line.
  int (*run)(const Command& self, const Args& args);
};

std::vector<Command> mediaCommands();
std::vector<Command> settingsCommands();
std::vector<Command> engineCommands();
std::vector<Command> dspCommands();
std::vector<Command> broadcastCommands();
std::vector<Command> rasterCommands();
std::vector<Command> audioCommands();
std::vector<Command> updateCommands();

// Runs the subcommand named by args[0]; --help lists them all.
int Dispatch(const Args& args);

// Output helpers: one JSON object per line on stdout (keys in insertion
// order, invalid UTF-8 replaced); errors on stderr with status 1.
void printJson(const nlohmann::ordered_json& object);
// A --seconds value: a finite decimal number, 0 or more.
bool parseSeconds(const std::string& text, double& out);
// The programme blocks that cover `seconds` (⌈seconds × 44 100 / 1 152⌉);
// -1 for a negative value (no limit).
int64_t blocksFor(double seconds);
int fail(const std::string& text);
int usageError(const Command& command);

}  // namespace zc::cli
