// zorzalcast-cli: the program's libraries without the window, for diagnosis,
// offline processing and black-box tests. Every subcommand prints one JSON
// object on standard output; errors go to standard error as the program's own
// Spanish text, with exit status 1.

#include <clocale>
#include <string>
#include <vector>

#include "cli/commands.h"

int main(int argc, char** argv) {
  // System error texts (a file that cannot be read) in the user's language.
  // Only messages: numbers in the JSON output must not follow the locale.
  std::setlocale(LC_MESSAGES, "");
  std::vector<std::string> args(argv + 1, argv + argc);
  return zc::cli::Dispatch(args);
}
