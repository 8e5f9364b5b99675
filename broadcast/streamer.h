#pragma once

// The broadcast client: a worker connects to the server, encodes every
// programme block the render thread pushes and writes it out, reconnects by
// itself when asked to, and has the song title sent after every change and
// every (re)connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "broadcast/handshake.h"
#include "broadcast/mp3_feed.h"
#include "broadcast/server_config.h"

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

// Where the broadcast stands, as the worker decides it. Each state comes with
// the text the window shows for it.
enum class StreamState {
  Off,         // "Desconectado": never started, stopped, or given up
  Connecting,  // "Conectando…": dialling and the handshake
  OnAir,       // "AL AIRE": the server takes the stream
  Retrying,    // "Reconectando…": the connection was lost; the next dial waits
  Error,       // "Error: " + the handshake's failure; retried when Reconnect is on
};

struct StreamEvent {
  StreamState state = StreamState::Off;
  bool online = false;  // state == OnAir
  std::string text;
};

struct StreamStats {
  bool Online = false;
  int64_t Bytes = 0;                 // MP3 bytes written on the current (or last) connection
  std::chrono::nanoseconds OnAir{};  // time since the connection was established; 0 when off air
  int64_t Total = 0;                 // MP3 bytes written since Start, over every connection
  int Reconnects = 0;                // connections made since Start after the first
  // Of the current (or last) connection: the TLS version when encrypted
  // ("TLSv1.3"; "" when plain), and the software the server named in its
  // reply ("Icecast 2.4.4"; "" when it named none).
  std::string Tls;
  std::string Server;
};

// Threads: Push on the render thread; Start, SetTitle, Active, Stats on the
// window thread; Stop on any thread. Log and OnState are called from the
// worker and the title senders (and OnState from Stop), always outside every
// lock of the streamer, so a callback may call back in (Stop, Active…) or
// wait for the window thread. A state decided before another one that has
// already been delivered is dropped, so the window never ends on a stale
// state.
//
// What the render thread may wait for in Push: a lock that other threads
// hold only to swap the on-air queue's pointer, and the queue's own lock,
// held by anyone only to copy one block. Start builds its queue before it
// takes any lock; the window's calls and the worker's bookkeeping use a
// second lock that Push never takes.
//
// The worker and the title senders own what they use (the settings, the
// queue, the streamer's shared state): the streamer can go while they still
// finish a dial, a stalled write or a title, and they then end alone,
// calling no callback once the destructor has returned.
class Streamer {
 public:
  // Stops the broadcast (waiting for the worker at most as Stop does) and
  // waits for a callback already running; it does not wait for the threads.
  // Never call it from inside Log or OnState, nor on a thread that a running
  // callback waits for.
  ~Streamer();
  Streamer(const Streamer&) = delete;
  Streamer& operator=(const Streamer&) = delete;

  // Starts a broadcast with a copy of cfg unless one is active. Returns at once.
  void Start(const ServerConfig& cfg);
  // The same, but each connection writes the bytes a shared encoder hands
  // `feed` instead of encoding what Push brings: the worker opens the feed
  // when the server takes the stream, closes it when the connection ends,
  // and Stop cancels it. Push is then not needed.
  void StartFed(const ServerConfig& cfg, std::shared_ptr<Mp3Feed> feed);
  // Ends the broadcast; a dial in progress is abandoned at once. Returns
  // once the worker has ended, or after 2 s (a write stuck on a dead server
  // keeps it until the write deadline).
  void Stop();
  // Render thread: never allocates, never does I/O; waits only as the class
  // comment says. A block of 2304 samples is copied into the queue while on
  // air; otherwise, or when the queue is full, it is dropped.
  void Push(std::span<const int16_t> block);
  // Stores the title; while on air it is sent to the server at once.
  void SetTitle(const std::string& title);
  bool Active() const;
  StreamStats Stats() const;
  // The latest state decided, with its text ("Desconectado" before any).
  StreamEvent State() const;

  // Set before the first Start; each Start takes a copy for its threads.
  std::function<void(const std::string&)> Log;
  std::function<void(const StreamEvent&)> OnState;

 private:
  friend std::unique_ptr<Streamer> NewStreamer(const StreamerTimes& times);
  explicit Streamer(const StreamerTimes& times);

  struct run;
  struct Core;  // shared with the threads; outlives the streamer while they run
  std::shared_ptr<Core> core_;
};

std::unique_ptr<Streamer> NewStreamer(const StreamerTimes& times = {});

}  // namespace zc
