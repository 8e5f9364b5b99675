#pragma once

// A private PulseAudio daemon for one test (or one benchmark): its own
// directory and socket, never the user's sound system. The rig:
//   - sink "spk" (description "Parlantes"), a null sink at 44 100 Hz stereo,
//     the default output; its monitor "spk.monitor" is the loopback source;
//   - source "mic", a 1 kHz sine (mono), the default input;
//   - whatever `extraScript` adds (more test.pa lines).
// The daemon and the probe recorder are stopped by their PIDs.

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>

#include "tests/support/tempdir.h"

namespace zc::test {

class PulseDaemon {
 public:
  struct Options {
    std::string extraScript;
    // Keep a 10 ms recorder on spk.monitor running after start-up: an idle
    // null sink otherwise renders in blocks of up to 2 s, so a new recorder
    // on its monitor may wait that long for its first bytes.
    bool keepProbe = true;
    // Shared memory by memfd, as desktop daemons run. Off by default: it
    // floods the daemon's log with harmless "non-registered memfd ID" errors,
    // but without it every block a client receives is a POSIX shared-memory
    // file opened, mapped and unmapped, which skews CPU measurements.
    bool memfd = false;
  };

  PulseDaemon();
  explicit PulseDaemon(Options options);
  ~PulseDaemon();
  PulseDaemon(const PulseDaemon&) = delete;
  PulseDaemon& operator=(const PulseDaemon&) = delete;

  // Starts the daemon and waits until it answers and the null sink delivers
  // data to a probe recorder. On failure returns false and sets error().
  bool start();
  const std::string& error() const { return error_; }
  // Stops the daemon (SIGKILL when `crash`, as a crashed server goes; else
  // SIGTERM), then starts it again on the same socket, as a restarted sound
  // server comes back where its clients look for it.
  void stop(bool crash = false);
  bool restart() { stop(); return start(); }

  // "unix:DIR/native", for PULSE_SERVER.
  std::string server() const;
  // Points this process's PulseAudio clients at the daemon (PULSE_SERVER).
  void useInThisProcess() const;
  // Runs a shell command with PULSE_SERVER set to this daemon; its status.
  int run(const std::string& command) const;

  pid_t pid() const { return daemon_; }
  const TempDir& dir() const { return dir_; }

 private:
  bool waitFor(const std::string& command, std::chrono::milliseconds limit);
  void stopProcess(pid_t& pid);

  Options options_;
  TempDir dir_;
  pid_t daemon_ = -1;
  pid_t probe_ = -1;
  std::string error_;
};

// True when the pulseaudio tools are installed; otherwise fails the current
// test (in CI) or skips it, as haveTool does.
bool havePulse();

// A started daemon that this process's clients use from now on; nullptr when
// the tools are missing (skipped or failed as havePulse says) or the daemon
// did not start (the test fails with its error).
std::unique_ptr<PulseDaemon> startPulse(PulseDaemon::Options options = {});

}  // namespace zc::test
