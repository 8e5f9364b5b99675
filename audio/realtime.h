#pragma once

// Real-time scheduling for the render thread, the way Linux audio programs
// get it: SCHED_FIFO directly when the user may (an rtprio limit, as audio
// groups grant), else through RealtimeKit on the system bus, the desktop's
// broker for exactly this. On a loaded machine an ordinary thread can be
// kept off the CPU for longer than the card's cushion; a real-time one is
// not, and the programme stops losing time to the load.
//
// Threads: askRealtime on the thread to promote (the render thread, once, at
// its start, before its first block); RealtimeGuard on that thread only.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace zc {

// Modest on purpose: below the sound server's own threads (PipeWire's run
// near 88, PulseAudio's at 5 with RealtimeKit's limit of 20), so that the
// render thread can never hold up the server it feeds.
inline constexpr int kRenderPriority = 4;

// How long a RealtimeKit round trip may take before the thread goes on
// without it: the render thread asks before its first block.
inline constexpr std::chrono::milliseconds kRealtimeKitTimeout{700};

// Puts the calling thread on SCHED_FIFO at kRenderPriority (SCHED_FIFO by
// itself, else by RealtimeKit). Children and threads started from it do not
// inherit it. Returns the line for the log, or "" when this process has
// already said the same (every restart of a device asks again; the log says
// it once, and again only when the outcome changes).
std::string askRealtime();

// The RealtimeKit request for thread `tid` at `priority` (clamped to the
// service's maximum), on the bus at `address` (empty: the system bus),
// within `timeout` overall. Sets RLIMIT_RTTIME first, as RealtimeKit
// requires: the kernel then kills a real-time thread of this process that
// runs for longer than that without sleeping (see RealtimeGuard). The error
// is the reason in Spanish, for the log. Any thread.
Result<void> askRealtimeKit(pid_t tid, int priority, const std::string& address,
                            std::chrono::milliseconds timeout);

// Keeps a real-time thread away from RLIMIT_RTTIME: a thread that has run
// for half the limit without sleeping (a machine that cannot render in real
// time at all) goes back to ordinary scheduling, rather than be killed
// with the whole program, its stream and its recording at the limit.
// `check` costs one system call; no allocation. Render thread only.
inline constexpr const char* kRealtimeDropped =
    "Prioridad de tiempo real: retirada (el audio no daba abasto y el sistema habría cerrado el programa).";

class RealtimeGuard {
 public:
  RealtimeGuard();
  // Before each block. True when it has just demoted the thread.
  bool check();

 private:
  int64_t budgetUs_ = -1;  // half the limit; -1: nothing to guard
  long switches_ = -1;     // voluntary context switches at the last look
  int64_t cpuAtSleepUs_ = 0;
};

}  // namespace zc
