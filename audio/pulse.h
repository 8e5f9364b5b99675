#pragma once

// PulseAudio plumbing shared by the output, the capture and the loopback:
// owned handles, one server connection on a mainloop of its own, the device
// lists, and connecting a stream.
//
// Why a plain (non-threaded) pa_mainloop per device: each device thread runs
// its own loop and makes every PulseAudio call itself, so no call ever waits
// for a lock held by PulseAudio's thread, and the only place the device thread
// sleeps is poll() with a bounded time-out that the stopper can interrupt
// (pa_mainloop_wakeup is safe from another thread).
//
// Thread: a PulseConnection and its streams are used by one thread at a time.
// They may be built on one thread and handed to another (the device thread)
// before it starts.

#include <pulse/pulseaudio.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/device_thread.h"
#include "common/result.h"

namespace zc::pulse {

struct MainloopFree {
  void operator()(pa_mainloop* m) const { pa_mainloop_free(m); }
};
struct ContextFree {
  void operator()(pa_context* c) const {
    pa_context_disconnect(c);
    pa_context_unref(c);
  }
};
struct StreamFree {
  void operator()(pa_stream* s) const {
    // Disconnecting drops whatever is still queued, at once.
    pa_stream_disconnect(s);
    pa_stream_unref(s);
  }
};
struct OperationFree {
  void operator()(pa_operation* o) const { pa_operation_unref(o); }
};

using MainloopPtr = std::unique_ptr<pa_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextFree>;
using StreamPtr = std::unique_ptr<pa_stream, StreamFree>;
using OperationPtr = std::unique_ptr<pa_operation, OperationFree>;

using Deadline = std::chrono::steady_clock::time_point;

// How long opening or listing may wait for the server before giving up: a
// hung server must not freeze the window that opens a device.
inline constexpr std::chrono::seconds kServerTimeout{5};
inline Deadline deadlineFromNow() { return std::chrono::steady_clock::now() + kServerTimeout; }

// The two ways device errors are written: "%s falló (código %d)" for the
// output and the capture, "%s (0x%08X)" for the loopback.
enum class ErrorStyle { Code, Hex };
Error failure(ErrorStyle style, const char* operation, int code);

// A sink or source as the lists need it.
struct DeviceEntry {
  uint32_t index = 0;
  std::string name;
  std::string description;
  bool monitor = false;       // a source that is the monitor of a sink
  std::string monitorSource;  // for a sink: its monitor's name
  pa_sample_spec spec{};
  pa_channel_map map{};
};

// What a sink or source list operation gathers as its callbacks arrive.
struct ListState {
  std::vector<DeviceEntry> entries;
  bool failed = false;
};

struct ServerDefaults {
  std::string sink;  // empty when the server has none
  std::string source;
};

class PulseConnection {
 public:
  // Connects to the user's sound server (PULSE_SERVER, client.conf, the
  // session's socket) and waits until the context is ready.
  static Result<std::unique_ptr<PulseConnection>> Open(ErrorStyle style, Deadline deadline);

  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  pa_mainloop* loop() const { return loop_.get(); }
  pa_context* context() const { return context_.get(); }

  // One pass of the loop: sleeps in poll() at most `timeout` (or until woken)
  // and dispatches what arrived. False when the loop cannot run any more.
  // With `stop`, a stop signalled at any moment before poll() makes poll()
  // return at once (see the quirk in iterate()).
  bool iterate(std::chrono::microseconds timeout, const StopSignal* stop = nullptr);

  // The context is still connected.
  bool good() const;

  // The error of the last failed call, in this connection's style.
  Error lastError(const char* operation) const;

  Result<ServerDefaults> defaults(Deadline deadline);
  // In the server's order (by index).
  Result<std::vector<DeviceEntry>> sinks(Deadline deadline);
  Result<std::vector<DeviceEntry>> sources(Deadline deadline);

  // Creates a stream and connects it for playback or recording on `device`
  // (nullptr: the server's default), then waits until it is ready.
  enum class Direction { Playback, Record };
  Result<StreamPtr> connectStream(Direction direction, const char* streamName, const char* device,
                                  const pa_sample_spec& spec, const pa_channel_map* map,
                                  const pa_buffer_attr& attr, pa_stream_flags_t flags, Deadline deadline);

  ErrorStyle style() const { return style_; }

 private:
  explicit PulseConnection(ErrorStyle style) : style_(style) {}

  // Runs the loop until `op` has finished, the context fails, or the
  // deadline; the error names `operation`.
  Result<void> finish(pa_operation* op, const char* operation, Deadline deadline);
  // Finishes a sink or source list operation; its entries sorted by index.
  Result<std::vector<DeviceEntry>> listed(pa_operation* operation, ListState& st, const char* op,
                                          Deadline deadline);

  ErrorStyle style_;
  // Declared loop first: the context is released before its loop.
  MainloopPtr loop_;
  ContextPtr context_;
};

// A stream's state is ready and its connection alive.
bool streamGood(pa_stream* s);

}  // namespace zc::pulse
