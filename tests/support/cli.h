#pragma once

// Runs zorzalcast-cli as a black box from the end-to-end tests (which are
// compiled with ZC_CLI_PATH pointing at the built executable).

#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace zc::test {

struct CliOutcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Runs the CLI with args, and an optional environment prefix such as
// "XDG_CONFIG_HOME=/x LC_ALL=C", capturing both output streams.
inline CliOutcome runCli(const std::vector<std::string>& args, const std::string& env = "") {
  TempDir tmp;
  std::string cmd = env.empty() ? "" : "env " + env + " ";
  cmd += shellQuote(ZC_CLI_PATH);
  for (const auto& a : args) cmd += " " + shellQuote(a);
  cmd += " >" + shellQuote(tmp.file("out")) + " 2>" + shellQuote(tmp.file("err"));
  CliOutcome o;
  o.status = run(cmd);
  const auto out = readFile(tmp.file("out"));
  const auto err = readFile(tmp.file("err"));
  o.out.assign(out.begin(), out.end());
  o.err.assign(err.begin(), err.end());
  return o;
}

}  // namespace zc::test
