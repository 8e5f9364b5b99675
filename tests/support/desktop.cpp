/*
 * Brings up an isolated X display, a session bus and the accessibility bus as separate processes,
 * and runs shell commands against them. Start-up goes in order of dependence: the display number
 * feeds the launch of the bus, and both feed the accessibility launcher, which is then polled
 * until it answers. Those values end up in display_ and bus_, from which env() builds the prefix
 * that capture() and screenshot() put before their commands. The PIDs kept along the way let the
 * destructor stop what was started, even after a start that failed halfway.
 */
#include "tests/support/desktop.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

extern char** environ;

namespace zc::test {

namespace {

constexpr const char* kAtspiBusLauncher = "/usr/libexec/at-spi-bus-launcher";

// Expects a non-blocking descriptor, as the limit is only checked between reads. Returns the text
// without its newline; at end of file or when time runs out it returns whatever had arrived,
// possibly nothing.
std::string readLine(int fd, std::chrono::milliseconds limit) {
  std::string line;
  const auto end = std::chrono::steady_clock::now() + limit;
  char c;
  while (std::chrono::steady_clock::now() < end) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n == 1) {
      if (c == '\n') return line;
      line += c;
    } else if (n == 0) {
      return line;
    } else {
      // A failed read is taken as "nothing there yet" and tried again until the limit.
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  return line;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
  return s;
}

}  // namespace

void stopProcess(pid_t& pid, std::chrono::milliseconds grace) {
  // kill() gives 0 and negative PIDs a wider meaning (the process group, or every process it may
  // signal), so an unset pid must never reach it.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto end = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < end) {
    // Non-zero means reaped, or an error such as the process not being a child of this one; either
    // way there is nothing more to wait for.
    if (::waitpid(pid, nullptr, WNOHANG) != 0) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  pid = -1;
}

pid_t spawnProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, int outFd,
                   int keepFd) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0)
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  else
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  // dup2 onto 3 leaves the copy open across exec. When keepFd is already 3 no action is added, so
  // it must then come without CLOEXEC.
  if (keepFd >= 0 && keepFd != 3) posix_spawn_file_actions_adddup2(&fa, keepFd, 3);
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto& e : env) envs.push_back(e);
  // The pointers are taken only once envs is complete: a later push_back could move the strings
  // and leave them dangling.
  std::vector<char*> a, en;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (auto& s : envs) en.push_back(s.data());
  en.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, a[0], &fa, nullptr, a.data(), en.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Stops at the first missing piece. The two probes that are not plain tool look-ups pass a name to
// haveTool on failure and return its answer.
bool haveDesktop() {
  for (const char* tool : {"Xvfb", "xdotool", "dbus-launch", "python3", "import"}) {
    if (!haveTool(tool)) return false;
  }
  if (run(std::string("test -x ") + kAtspiBusLauncher) != 0) return haveTool(kAtspiBusLauncher);
  if (run("/usr/bin/python3 -c 'import pyatspi, Xlib' >/dev/null 2>&1") != 0) return haveTool("python3-pyatspi");
  return true;
}

bool Desktop::start(int width, int height) {
  // Xvfb picks a free display and writes its number on the descriptor.
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe";
    return false;
  }
  const int writeEnd = ::dup(fds[1]);  // without CLOEXEC, for the child
  xvfb_ = spawnProcess({"Xvfb", "-displayfd", "3", "-screen", "0",
                 std::to_string(width) + "x" + std::to_string(height) + "x24", "-nolisten", "tcp", "-noreset"},
                {}, -1, writeEnd);
  ::close(writeEnd);
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  // Both write ends are closed in this process by now, so if Xvfb dies the read sees end of file
  // at once instead of waiting out the ten seconds.
  const std::string number = readLine(fds[0], std::chrono::seconds(10));
  ::close(fds[0]);
  if (xvfb_ < 0 || number.empty()) {
    error_ = "Xvfb no arrancó";
    return false;
  }
  display_ = ":" + number;

  // dbus-launch prints the bus address and the daemon's PID.
  const std::string out = capture("dbus-launch --sh-syntax");
  // Reads name='value' from the shell syntax. For DBUS_SESSION_BUS_ADDRESS (24 characters) found
  // at 0, the value starts at 26, past the equals sign and the quote, and runs to the closing
  // quote.
  const auto field = [&](const std::string& name) {
    const size_t at = out.find(name + "='");
    if (at == std::string::npos) return std::string();
    const size_t from = at + name.size() + 2;
    return out.substr(from, out.find('\'', from) - from);
  };
  bus_ = field("DBUS_SESSION_BUS_ADDRESS");
  const size_t pidAt = out.find("DBUS_SESSION_BUS_PID=");
  // 21 is the length of "DBUS_SESSION_BUS_PID="; atoi stops at the first character that is not a
  // digit.
  if (pidAt != std::string::npos) dbus_ = std::atoi(out.c_str() + pidAt + 21);
  if (bus_.empty() || dbus_ <= 0) {
    error_ = "dbus-launch falló: " + out;
    return false;
  }
  atspi_ = spawnProcess({kAtspiBusLauncher, "--launch-immediately"},
                 {"DISPLAY=" + display_, "DBUS_SESSION_BUS_ADDRESS=" + bus_});
  if (atspi_ < 0) {
    error_ = "at-spi-bus-launcher no arrancó";
    return false;
  }
  // The accessibility bus is ready once a client can reach the registry.
  for (int i = 0; i < 100; ++i) {
    // Up to 100 tries with a pause of 100 ms after each, so at least ten seconds pass before
    // giving up, plus the time the helper itself takes.
    if (atspi("ping").find("ok") != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  error_ = "el bus de accesibilidad no respondió";
  return false;
}

bool Desktop::startNotifications(const std::string& path) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  const int writeEnd = ::dup(fds[1]);
  // The script's standard output is the pipe: a first line "ok" means it is ready, and anything
  // else, silence or an early exit counts as failure.
  notifications_ = spawnProcess({"/usr/bin/python3", std::string(ZC_TESTS_DIR) + "/gui/notifications.py", path},
                         {"DBUS_SESSION_BUS_ADDRESS=" + bus_}, writeEnd);
  ::close(writeEnd);
  ::close(fds[1]);
  ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
  const std::string line = readLine(fds[0], std::chrono::seconds(10));
  ::close(fds[0]);
  return notifications_ > 0 && line == "ok";
}

// Clients go before what they connect to: the two bus users, then the bus daemon, and the X server
// last.
Desktop::~Desktop() {
  stopProcess(notifications_);
  stopProcess(atspi_);
  stopProcess(dbus_);
  stopProcess(xvfb_);
}

std::string Desktop::env() const {
  return "DISPLAY=" + display_ + " DBUS_SESSION_BUS_ADDRESS=" + bus_ + " ";
}

std::string Desktop::capture(const std::string& command) const {
  // Before the display is known the command runs in this process's own environment. Otherwise the
  // variables reach just the first command of a pipeline or list.
  const std::string full = "env " + (display_.empty() ? std::string() : env()) + command + " 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> p(::popen(full.c_str(), "r"), ::pclose);
  if (!p) return "";
  std::string out;
  std::array<char, 4096> buf;
  for (size_t n; (n = std::fread(buf.data(), 1, buf.size(), p.get())) > 0;) out.append(buf.data(), n);
  return out;
}

std::string Desktop::xdotool(const std::string& args) const { return trim(capture("xdotool " + args)); }

std::string Desktop::atspi(const std::string& args) const {
  return trim(capture(std::string("/usr/bin/python3 ") + ZC_TESTS_DIR + "/gui/atspi_tool.py " + args));
}

bool Desktop::screenshot(const std::string& path) const {
  return run("env " + env() + "import -window root " + path + " >/dev/null 2>&1") == 0;
}

}  // namespace zc::test
