#include "tests/support/pulse.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

extern char** environ;

namespace zc::test {

namespace {

using Clock = std::chrono::steady_clock;

// Starts `/bin/sh -c "exec COMMAND"`: the PID is then COMMAND's own.
pid_t spawnShell(const std::string& command) {
  const std::string line = "exec " + command;
  char sh[] = "/bin/sh";
  char dashC[] = "-c";
  std::string copy = line;
  char* argv[] = {sh, dashC, copy.data(), nullptr};
  pid_t pid = -1;
  if (posix_spawn(&pid, "/bin/sh", nullptr, nullptr, argv, environ) != 0) return -1;
  return pid;
}

std::string quoted(const std::string& s) { return "'" + s + "'"; }

// A short pause between two looks at a condition that offers nothing to
// wait on (another process's state).
void pollPause() { std::this_thread::sleep_for(std::chrono::milliseconds(20)); }

}  // namespace

PulseDaemon::PulseDaemon() : PulseDaemon(Options{}) {}

PulseDaemon::PulseDaemon(Options options) : options_(std::move(options)) {}

PulseDaemon::~PulseDaemon() {
  stopProcess(probe_);
  stopProcess(daemon_);
}

std::string PulseDaemon::server() const { return "unix:" + dir_.file("native"); }

void PulseDaemon::useInThisProcess() const { ::setenv("PULSE_SERVER", server().c_str(), 1); }

int PulseDaemon::run(const std::string& command) const {
  return test::run("env PULSE_SERVER=" + quoted(server()) + " " + command);
}

bool PulseDaemon::waitFor(const std::string& command, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  for (;;) {
    if (run(command) == 0) return true;
    if (Clock::now() >= deadline) return false;
    pollPause();
  }
}

bool PulseDaemon::start() {
  const std::string dir = dir_.path().string();
  std::filesystem::create_directories(dir_.path() / "state");
  std::filesystem::create_directories(dir_.path() / "runtime");
  ::chmod(dir_.file("runtime").c_str(), 0700);

  std::string script =
      "load-module module-native-protocol-unix socket=" + dir_.file("native") +
      " auth-anonymous=1\n"
      "load-module module-null-sink sink_name=spk sink_properties=device.description=Parlantes "
      "rate=44100 channels=2\n"
      "load-module module-sine-source source_name=mic frequency=1000 rate=44100\n" +
      options_.extraScript +
      "\nset-default-sink spk\n"
      "set-default-source mic\n";
  writeFile(dir_.file("test.pa"), script);

  // No D-Bus, a private home and runtime folder; no default script (-n);
  // memfd off, which otherwise floods the log with harmless errors.
  daemon_ = spawnShell("env -u DBUS_SESSION_BUS_ADDRESS HOME=" + quoted(dir + "/state") +
                       " XDG_RUNTIME_DIR=" + quoted(dir + "/runtime") +
                       " XDG_CONFIG_HOME=" + quoted(dir + "/state") +
                       " pulseaudio --daemonize=no --system=no --exit-idle-time=-1 --disallow-exit"
                       " --use-pid-file=no" +
                       (options_.memfd ? "" : " --enable-memfd=no") + " --log-target=stderr -n -F " +
                       quoted(dir_.file("test.pa")) + " 2>" + quoted(dir_.file("daemon.log")));
  if (daemon_ < 0) {
    error_ = "pulseaudio could not be started";
    return false;
  }
  if (!waitFor("pactl info >/dev/null 2>&1", std::chrono::seconds(10))) {
    error_ = "pulseaudio did not answer; see " + dir_.file("daemon.log");
    return false;
  }
  // A 10 ms recorder on the monitor: once it gets bytes, the null sink runs
  // at low latency and recorders on its monitor get data promptly.
  std::filesystem::remove(dir_.file("probe.raw"));  // a restart's old bytes prove nothing
  probe_ = spawnShell("env PULSE_SERVER=" + quoted(server()) +
                      " parec --raw --latency-msec=10 -d spk.monitor >" + quoted(dir_.file("probe.raw")));
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::error_code ec;
    if (std::filesystem::file_size(dir_.file("probe.raw"), ec) > 0 && !ec) break;
    if (Clock::now() >= deadline) {
      error_ = "no data from spk.monitor within 10 s";
      return false;
    }
    pollPause();
  }
  if (!options_.keepProbe) stopProcess(probe_);
  return true;
}

void PulseDaemon::stop(bool crash) {
  stopProcess(probe_);
  if (crash && daemon_ > 0) ::kill(daemon_, SIGKILL);
  stopProcess(daemon_);
}

void PulseDaemon::stopProcess(pid_t& pid) {
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  int status = 0;
  while (::waitpid(pid, &status, WNOHANG) == 0) {
    if (Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      break;
    }
    pollPause();
  }
  pid = -1;
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// libpulse recycles its internal records (memory blocks, packets) through
// process-wide lock-free free lists, so a record one connection's thread
// wrote is later filled by another connection on another thread. The
// library is not instrumented, so ThreadSanitizer sees the two writes but
// not the atomics that order them, and reports a race inside libpulse's own
// reads. Only calls made from within libpulse are left out; ours are checked.
extern "C" const char* __tsan_default_suppressions() {
  return "called_from_lib:libpulsecommon\n"
         "called_from_lib:libpulse.so\n";
}
#endif
#endif

bool havePulse() { return haveTool("pulseaudio") && haveTool("pactl") && haveTool("parec"); }

std::unique_ptr<PulseDaemon> startPulse(PulseDaemon::Options options) {
  if (!havePulse()) return nullptr;
  auto d = std::make_unique<PulseDaemon>(std::move(options));
  if (!d->start()) {
    ADD_FAILURE() << d->error();
    return nullptr;
  }
  d->useInThisProcess();
  return d;
}

}  // namespace zc::test
