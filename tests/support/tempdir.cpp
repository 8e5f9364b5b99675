/*
 * Gives tests a temporary folder, whole-file reads and writes, shell commands, and a look at a
 * process's threads. haveTool() builds on run(), and tasksReport() on readFile(). File helpers
 * report no errors: a file that cannot be opened reads as empty.
 */
#include "tests/support/tempdir.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

namespace zc::test {

TempDir::TempDir() {
  // mkdtemp() replaces the six X's in place, so tmpl holds the real name afterwards.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zc-test-XXXXXX").string();
  if (::mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp failed";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // With an error code, a failed removal does not throw out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(std::string_view name) const { return (path_ / name).string(); }

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void writeFile(const std::string& path, std::string_view text) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(text.data(), static_cast<std::streamsize>(text.size()));
}

std::vector<uint8_t> readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

int run(const std::string& command) {
  const int status = std::system(command.c_str());
  // A command that exits with 3 gives 3; a shell ended by a signal has no exit status and gives
  // -1.
  if (status == -1 || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string tasksReport(int pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  std::error_code ec;
  std::string out;
  // If the process is gone, ec takes the error and the report stays empty.
  for (const auto& task : std::filesystem::directory_iterator(tasks, ec)) {
    auto text = [&](const char* name) {
      const auto bytes = readFile((task.path() / name).string());
      std::string t(bytes.begin(), bytes.end());
      while (!t.empty() && t.back() == '\n') t.pop_back();
      return t;
    };
    out += task.path().filename().string() + " " + text("comm") + ": " + text("wchan") + "\n";
  }
  return out;
}

bool haveTool(const std::string& tool) {
  if (run("command -v " + tool + " >/dev/null 2>&1") == 0) return true;
  const char* ci = std::getenv("CI");
  if (ci != nullptr && std::string_view(ci) == "true") {
    ADD_FAILURE() << tool << " is missing: scripts/install-deps.sh installs it";
  } else {
    // Records the skip on the running test; the caller then returns.
    [&] { GTEST_SKIP() << tool << " is not installed"; }();
  }
  return false;
}

}  // namespace zc::test
