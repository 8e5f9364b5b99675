#pragma once

// What the station's file tests share: Python 3 (a peer every reader of these
// files is likely to be) parsing a file back, and a fixed time zone.

#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/tempdir.h"

namespace zc::test {

// Runs `python3 -c script path` and parses what it prints as JSON; a
// discarded value (is_discarded) when Python failed or printed nothing.
inline nlohmann::json pythonJson(const std::string& script, const std::string& path) {
  const std::string command = "python3 -c " + shellQuote(script) + " " + shellQuote(path);
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return nlohmann::json::value_t::discarded;
  std::string out;
  char buf[4096];
  while (const size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  if (::pclose(p) != 0) return nlohmann::json::value_t::discarded;
  return nlohmann::json::parse(out, nullptr, false);
}

// Buenos Aires' offset without a time zone database: "-03:00" in ISO times.
inline void useArgentineTime() {
  ::setenv("TZ", "<-03>3", 1);
  ::tzset();
}

}  // namespace zc::test
