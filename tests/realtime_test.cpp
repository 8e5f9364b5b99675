// The render thread's request to RealtimeKit over a real D-Bus daemon of the
// test's own, with a stand-in RealtimeKit (tests/support/realtimekit.py) that
// grants or refuses, a bus without it, a bus that never answers, and no bus.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "audio/realtime.h"
#include "tests/support/silent_server.h"
#include "tests/support/tempdir.h"

// POSIX leaves this declaration to the program; posix_spawn below gets it so that children inherit
// the test's environment.
extern char** environ;

namespace zc {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A process started with /bin/sh -c "exec COMMAND", stopped by its PID.
class Process {
 public:
  // `exec` makes the shell become the command, so pid_ is the command's own PID; otherwise SIGTERM
  // could stop the shell and leave the daemon running. The shell parses the text, so callers quote
  // their paths.
  explicit Process(const std::string& command) {
    std::string line = "exec " + command;
    char sh[] = "/bin/sh";
    char dashC[] = "-c";
    char* argv[] = {sh, dashC, line.data(), nullptr};
    // posix_spawn returns its error instead of setting errno. A command that doesn't exist still
    // counts as started, because the shell did start.
    if (posix_spawn(&pid_, "/bin/sh", nullptr, nullptr, argv, environ) != 0) pid_ = -1;
  }
  // Waits for the exit, so no zombie remains and the process is gone before objects declared
  // earlier are destroyed. There is no time limit: the command must end on SIGTERM.
  ~Process() {
    // Without this, a failed start would call kill(-1), which signals every process the user may
    // signal.
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  // A copy would signal and wait for the same PID twice.
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

 private:
  pid_t pid_ = -1;
};

// Waits until `path` holds something (a socket appears, "ok" is printed).
bool waitForFile(const std::string& path, bool nonEmpty) {
  const auto deadline = Clock::now() + 10s;
  while (Clock::now() < deadline) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec) && (!nonEmpty || std::filesystem::file_size(path, ec) > 0)) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

pid_t thisThread() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

TEST(RealtimeKit, AsksForTheThreadAndSaysWhyNot) {
  if (!test::haveTool("dbus-daemon") || !test::haveTool("python3")) return;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &saved), 0);

  struct Case {
    const char* what;
    const char* service;  // "": no RealtimeKit on the bus
    std::string error;    // "": granted
  };
  const Case cases[] = {
      {"granted", "grant", ""},
      {"refused", "refuse", "RealtimeKit la negó: org.freedesktop.DBus.Error.AccessDenied"},
      {"not installed", "", "RealtimeKit no está instalado"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    const std::string address = "unix:path=" + dir.file("bus");
    // --nofork keeps the daemon in the process that `bus` stops.
    Process bus("dbus-daemon --session --nofork --nopidfile --address=" + test::shellQuote(address));
    ASSERT_TRUE(waitForFile(dir.file("bus"), false)) << "no D-Bus daemon";
    // Stays null when no RealtimeKit is wanted. Being declared after `bus` and `dir`, it is
    // stopped first, then the daemon, and the folder goes last.
    std::unique_ptr<Process> kit;
    if (*c.service != '\0') {
      kit = std::make_unique<Process>("env DBUS_SESSION_BUS_ADDRESS=" + test::shellQuote(address) +
                                      " /usr/bin/python3 " + test::shellQuote(std::string(ZC_SOURCE_DIR) +
                                                                              "/tests/support/realtimekit.py") +
                                      " " + test::shellQuote(dir.file("calls")) + " " + c.service + " >" +
                                      test::shellQuote(dir.file("ready")));
      ASSERT_TRUE(waitForFile(dir.file("ready"), true)) << "the stand-in did not start";
    }
    const auto asked = askRealtimeKit(thisThread(), kRenderPriority, address, 2s);
    if (c.error.empty()) {
      ASSERT_TRUE(asked) << asked.error().text;
      const auto calls = test::readFile(dir.file("calls"));
      // Exact text, so a second request or a different thread or priority fails.
      EXPECT_EQ(std::string(calls.begin(), calls.end()),
                std::to_string(thisThread()) + " " + std::to_string(kRenderPriority) + "\n");
      // RealtimeKit's condition: RLIMIT_RTTIME at most its maximum.
      rlimit now{};
      ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &now), 0);
      // In microseconds: 200 ms of real-time CPU time without a blocking call.
      EXPECT_EQ(now.rlim_max, 200000u);
      EXPECT_EQ(now.rlim_cur, 200000u);
    } else {
      ASSERT_FALSE(asked);
      EXPECT_EQ(asked.error().text, c.error);
    }
    ::setrlimit(RLIMIT_RTTIME, &saved);  // raising it back needs root; the
                                         // later cases do not depend on it
  }
}

TEST(RealtimeKit, ABusThatIsAbsentOrSilentCostsNoMoreThanTheTimeLimit) {
  test::TempDir dir;
  test::SilentServer silent(dir.file("silent"));
  ASSERT_TRUE(silent.ok());
  struct Case {
    const char* what;
    std::string address;
    const char* error;
  };
  // Nothing listens at "nobody", so connecting fails; "silent" has a listener, so only the time
  // limit ends that wait.
  const Case cases[] = {
      {"no bus", "unix:path=" + dir.file("nobody"), "sin bus de sistema D-Bus"},
      {"a bus that never answers", "unix:path=" + dir.file("silent"), "el bus de sistema no respondió a tiempo"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto t0 = Clock::now();
    const auto asked = askRealtimeKit(thisThread(), kRenderPriority, c.address, 500ms);
    // The limit is 500 ms; the extra second allows for a loaded machine.
    EXPECT_LT(Clock::now() - t0, 1500ms);
    ASSERT_FALSE(asked);
    EXPECT_EQ(asked.error().text, c.error);
  }
}

}  // namespace
}  // namespace zc
