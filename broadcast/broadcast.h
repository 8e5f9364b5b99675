#pragma once

// Several servers at once: up to kMaxOutputs outputs, each its own streamer
// (queue, worker, handshake, reconnection and title sender), so that a
// server that stalls, drips, refuses or vanishes holds up nobody else.
// Output 0 is the settings' server. Outputs of one bitrate share one MP3
// encoder (SharedEncoder) when two or more are configured at it; an output
// alone at its bitrate encodes for itself, exactly as a lone streamer does.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "broadcast/mp3_feed.h"
#include "broadcast/server_config.h"
#include "broadcast/shared_encoder.h"
#include "broadcast/streamer.h"

namespace zc {

// What a server says about its mount when asked (listeners now and at
// most, the title it shows), as its status reader last saw it; empty until
// known.
struct ServerReadBack {
  std::optional<int> Listeners;
  std::optional<int> ListenerPeak;
  std::optional<std::string> Title;
};

// One output as a row shows it.
struct OutputStatus {
  StreamState State = StreamState::Off;
  // "AL AIRE", "Conectando…", "Reconectando…", "Error: …", or "Apagado"
  // while the output is not started.
  std::string Text = "Apagado";
  bool Active = false;               // started: connecting and waiting to retry count
  int64_t Bytes = 0;                 // MP3 bytes sent since it was started, every connection
  int Reconnects = 0;                // connections since it was started, after the first
  std::chrono::nanoseconds OnAir{};  // on the current connection; 0 off air
  bool Shared = false;               // its bitrate's encoder serves other outputs too
  bool AsciiTitles = false;          // titles go out folded to ASCII (SetAsciiTitles)
  std::string Tls;     // the connection's TLS version ("TLSv1.3"); "" when plain or not connected
  std::string Server;  // the software the server named when it took the stream ("Icecast 2.4.4")
  ServerReadBack ReadBack;
  // Why the title the server shows reads differently, and the fix (kept by
  // the session that watches the server); empty when nothing was noticed.
  std::string Notice;
};

// "host:port/mount" for Icecast, "host:port" for Shoutcast: how the log and
// the rows name an output.
std::string outputName(const ServerConfig& server);

// Threads: Push on the render thread. SetOutputs, Start, Stop, StopAll,
// SetTitle, SetAsciiTitles, SetReadBack and the readers on any other
// thread; Start and Stop of one output are serialised, and Stop waits for
// that output's worker as Streamer::Stop does (StopAll for all of them at
// once), so the window calls them off its own thread. Log and OnState are
// called as Streamer's are (from the workers, the title senders and Stop's
// caller, outside every lock of the broadcast, stale states dropped), with
// the output's index.
//
// What the render thread may wait for in Push: a lock that other threads
// hold only to flip which outputs and shared encoders take blocks, then
// the streamers' and encoders' own queue locks, held only to copy a block.
// Push never waits on a network thread and never allocates.
class Broadcast {
 public:
  explicit Broadcast(const StreamerTimes& times = {});
  // Stops every output (as StopAll) and the shared encoders.
  ~Broadcast();
  Broadcast(const Broadcast&) = delete;
  Broadcast& operator=(const Broadcast&) = delete;

  // Output 0 is `first`; `rest` (at most kMaxOutputs - 1 taken) follow it.
  // A running output keeps the settings it started with until its next
  // Start; the bitrates decide which outputs share an encoder from then on.
  void SetOutputs(const ServerConfig& first, const std::vector<OutputConfig>& rest);
  int Count() const;
  // Output i's settings and on switch (output 0 is always on).
  OutputConfig Output(int i) const;

  // Starts output i with its settings unless it is active. Returns at once.
  void Start(int i);
  // Stops output i; see the threads above.
  void Stop(int i);
  void StopAll();

  // Render thread: see the class comment.
  void Push(std::span<const int16_t> block);

  // Stores the title for every output; those on air send it at once, the
  // others after they connect. Any thread.
  void SetTitle(const std::string& title);
  // Whether output i's titles go out folded by AsciiTitle (for a mount
  // that shows characters outside Latin-1 as entities); a change re-sends
  // the title.
  void SetAsciiTitles(int i, bool on);
  // What output i's server said last (its status reader's).
  void SetReadBack(int i, const ServerReadBack& readBack);
  // The title as output i sends it now (folded when SetAsciiTitles is on).
  std::string TitleSent(int i) const;

  bool Active(int i) const;
  bool AnyActive() const;
  bool AnyOnAir() const;
  OutputStatus Status(int i) const;
  StreamStats Stats(int i) const;
  // outputName of the settings output i runs with (or will start with).
  std::string Name(int i) const;

  // Set before the first Start and never changed afterwards.
  std::function<void(int index, const std::string&)> Log;
  std::function<void(int index, const StreamEvent&)> OnState;
  // The title as an output marked by SetAsciiTitles sends it; empty: as is.
  std::function<std::string(const std::string&)> AsciiTitle;

  // Shared encoders running now, and the blocks they encoded (for tests
  // and benchmarks).
  int SharedEncoders() const;
  int64_t SharedBlocks() const;

 private:
  struct Slot {
    OutputConfig cfg;           // as set
    ServerConfig running;       // as last started
    SharedEncoder* group = nullptr;  // the encoder it joined, or none
    std::shared_ptr<Mp3Feed> feed;
    bool ascii = false;
    ServerReadBack readBack;
  };

  std::string titleFor(int i) const;  // mu_ held
  // Leaves the slot's shared encoder; returns it when it is now empty (to
  // be ended outside the locks). mu_ held.
  std::unique_ptr<SharedEncoder> leaveGroup(Slot& slot);
  void publish();  // mu_ held: which streamers and encoders Push feeds

  std::array<std::unique_ptr<Streamer>, kMaxOutputs> streamers_;
  std::array<std::mutex, kMaxOutputs> control_;  // one Start or Stop of an output at a time

  mutable std::mutex mu_;  // everything below, down to the push lock
  std::array<Slot, kMaxOutputs> slots_;
  int count_ = 1;
  std::string title_;
  std::vector<std::unique_ptr<SharedEncoder>> groups_;

  std::mutex pushMu_;  // held by others only to flip the two arrays
  std::array<bool, kMaxOutputs> solo_{};
  std::array<SharedEncoder*, kMaxOutputs> live_{};
};

}  // namespace zc
