#pragma once

// The broadcast client: a worker connects to the server, encodes every
// programme block the render thread pushes and writes it out, reconnects by
// itself when asked to, and has the song title sent after every change and
// every (re)connection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>

#include "broadcast/server_config.h"
#include "common/blockqueue.h"
#include "broadcast/handshake.h"

namespace zc {

// Waits and deadlines of the streamer. The defaults are the program's; tests
// shorten them to stay fast.
struct StreamerTimes {
  std::chrono::milliseconds retryAfterError{5000};  // after a failed handshake
  std::chrono::milliseconds retryAfterLoss{3000};   // after a lost connection
  std::chrono::milliseconds writeDeadline{15000};   // per block written
  std::chrono::milliseconds stopWait{2000};         // the longest Stop waits for the worker
  std::chrono::milliseconds metadataTimeout{6000};  // per title update
  DialTimes dial;
};

struct StreamStats {
  bool Online = false;
  int64_t Bytes = 0;                 // MP3 bytes written on the current (or last) connection
  std::chrono::nanoseconds OnAir{};  // time since the connection was established; 0 when off air
};

// Threads: Push on the render thread; Start, SetTitle, Active, Stats on the
// window thread; Stop on any thread. Log and OnState are called from the
// worker and the title senders (and OnState from Stop), never with the
// streamer's lock held.
class Streamer {
 public:
  // Stops the broadcast and waits for every thread the streamer started
  // (a worker stuck in a handshake can take up to its dial times).
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Starts a broadcast with a copy of cfg unless one is active. Returns at once.
  void Start(const ServerConfig& cfg);
  // Ends the broadcast; returns once the worker has ended, or after 2 s.
  void Stop();
  // Render thread: never blocks, never allocates. A block of 2304 samples is
  // copied into the queue while on air; otherwise, or when the queue is full,
  // it is dropped.
  void Push(std::span<const int16_t> block);
  // Stores the title; while on air it is sent to the server at once.
  void SetTitle(const std::string& title);
  bool Active() const;
  StreamStats Stats() const;

  // Set once, before the first Start.
  std::function<void(const std::string&)> Log;
  std::function<void(bool online, const std::string& text)> OnState;

 private:
  friend std::unique_ptr<Streamer> NewStreamer(const StreamerTimes& times);
  explicit Streamer(const StreamerTimes& times) : times_(times) {}

  struct run;
  void loop(const std::shared_ptr<run>& r);
  Result<void> pump(run& r, TcpConn& conn);
  void report(const run& r, bool online, const std::string& text);
  void giveUp(const run& r);
  void sendMetadata(const std::string& title, const ServerConfig& settings);
  void startMetadata(const std::string& title, const ServerConfig& settings);
  void log(const std::string& text);
  // Starts fn on a thread the destructor joins; joins the finished ones.
  void spawn(std::function<void()> fn);

  const StreamerTimes times_;

  mutable std::mutex mu_;
  ServerConfig cfg_;
  std::shared_ptr<run> cur_;  // the run of the latest Start
  uint64_t gen_ = 0;
  bool active_ = false;
  bool online_ = false;
  std::string title_;
  int64_t sent_ = 0;
  SteadyClock::time_point started_{};

  struct thread_entry {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };
  // Held while OnState runs, so that a worker's report and Stop's
  // "Desconectado" reach the window in the order they were decided.
  std::mutex stateCbMu_;

  std::mutex threadsMu_;
  std::list<thread_entry> threads_;
};

std::unique_ptr<Streamer> NewStreamer(const StreamerTimes& times = {});

}  // namespace zc
