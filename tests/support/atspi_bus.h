#pragma once

// The real program's controls as the accessibility bus lists them, read and
// pressed by name the way a screen reader does (tests/gui/atspi_tool.py on
// a test desktop).

#include <chrono>
#include <sstream>
#include <string>

#include "tests/support/desktop.h"
#include "tests/support/presenter.h"
#include "tests/support/stream_helpers.h"

namespace zc::test {

struct Bus {
  const Desktop& desk;
  std::string run(const std::string& verb, const std::string& args = "") const {
    return desk.atspi(verb + " " + kAppName + (args.empty() ? "" : " " + args));
  }
  // One line per object: role, name, states, where, value (tab-separated).
  std::string list() const { return run("list"); }
  // The line of the object called `name` in a listing, empty when none.
  std::string line(const std::string& name) const { return lineIn(list(), name); }
  static std::string lineIn(const std::string& listing, const std::string& name) {
    std::istringstream lines(listing);
    for (std::string l; std::getline(lines, l);) {
      const size_t a = l.find('\t');
      const size_t b = l.find('\t', a + 1);
      if (a != std::string::npos && b != std::string::npos && l.substr(a + 1, b - a - 1) == name) return l;
    }
    return {};
  }
  // The states of the object called `name` ("checked,focusable,…"); "(none)"
  // when there is no such object.
  std::string states(const std::string& name) const {
    const std::string l = line(name);
    if (l.empty()) return "(none)";
    const size_t a = l.find('\t', l.find('\t') + 1) + 1;
    return l.substr(a, l.find('\t', a) - a);
  }
  // A combo box (named by its label) has its current entry as its text.
  bool comboShows(const std::string& entry) const {
    return waitUntil(
        [&] {
          std::istringstream rows(list());
          for (std::string row; std::getline(rows, row);) {
            if (row.rfind("combo box\t", 0) == 0 && row.size() >= entry.size() + 1 &&
                row.compare(row.size() - entry.size() - 1, std::string::npos, "\t" + entry) == 0)
              return true;
          }
          return false;
        },
        std::chrono::milliseconds(3000));
  }
  bool shows(const std::string& name) const {
    return waitUntil([&] { return !line(name).empty(); }, std::chrono::milliseconds(8000));
  }
  // Some text anywhere in the listing (a name, a value).
  bool listed(const std::string& text) const {
    return waitUntil([&] { return list().find(text) != std::string::npos; }, std::chrono::milliseconds(8000));
  }
  std::string press(const std::string& name) const { return run("press", shellQuote(name)); }
  std::string value(const std::string& name, const std::string& set = "") const {
    return run("value", shellQuote(name) + (set.empty() ? "" : " " + set));
  }
  bool valueBecomes(const std::string& name, const std::string& want) const {
    return waitUntil([&] { return value(name) == want; }, std::chrono::milliseconds(10000));
  }
};

}  // namespace zc::test
