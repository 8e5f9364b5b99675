#pragma once

// Test helpers: a private temporary folder removed at the end of the test,
// and small file utilities.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zc::test {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path()/name as a string.
  std::string file(std::string_view name) const;

 private:
  std::filesystem::path path_;
};

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes);
void writeFile(const std::string& path, std::string_view text);
std::vector<uint8_t> readFile(const std::string& path);

// s quoted for /bin/sh.
inline std::string shellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs a shell command; returns its exit status (-1 when it could not run).
int run(const std::string& command);

// One line per thread of process pid: its name and what it waits for in the
// kernel (/proc's wchan), for a test that found the process stuck.
std::string tasksReport(int pid);

// True when `tool` is on PATH. Otherwise fails the current test (in CI, where
// a missing tool is a broken set-up) or marks it skipped, and the caller returns.
bool haveTool(const std::string& tool);

}  // namespace zc::test
