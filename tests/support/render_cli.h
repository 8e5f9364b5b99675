#pragma once

// zorzalcast-cli render run from a test: its exit status, its JSON and what
// it printed on stderr; and the raw programme files it writes, read back.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/tempdir.h"

namespace zc::test {

struct Rendered {
  int status = -1;
  nlohmann::json out;
  std::string err;
};

// args: what follows "render" on the command line, quoted as the shell
// wants it. The output goes to files in dir ("out", "err").
inline Rendered renderCli(const TempDir& dir, const std::string& args) {
  const std::string cmd = std::string("'") + ZC_CLI_PATH + "' render " + args + " >'" + dir.file("out") + "' 2>'" +
                          dir.file("err") + "'";
  Rendered r;
  r.status = run(cmd);
  const auto out = readFile(dir.file("out"));
  const auto err = readFile(dir.file("err"));
  r.err.assign(err.begin(), err.end());
  if (r.status == 0) r.out = nlohmann::json::parse(std::string(out.begin(), out.end()));
  return r;
}

// A raw file of signed 16-bit little-endian samples.
inline std::vector<int16_t> rawSamples(const std::string& path) {
  const auto b = readFile(path);
  std::vector<int16_t> s(b.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
  return s;
}

}  // namespace zc::test
