// The devices on PulseAudio (and on PipeWire through pipewire-pulse).
//
// Each device opens its own server connection on the caller's thread, so that
// the caller learns at once whether it opened, then hands connection and
// stream to a thread of its own, which makes every later PulseAudio call and
// releases them when it ends.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/card_pacer.h"
#include "audio/clock.h"
#include "audio/device.h"
#include "audio/device_thread.h"
#include "audio/pulse.h"
#include "audio/realtime.h"
#include "audio/stream_resampler.h"
#include "audio/underrun_watch.h"
#include "common/denormals.h"
#include "common/sample.h"

namespace zc {

namespace {

using pulse::ErrorStyle;
using pulse::PulseConnection;

// The longest a device thread sleeps between two looks at its stream, even
// when the server says nothing: a stalled server never holds it longer.
constexpr std::chrono::microseconds kMaxWait{250'000};

// Blocks kept queued on the output: about 157 ms of cushion against a late
// render thread; also the speaker latency.
constexpr uint32_t kQueueBlocks = 6;
constexpr uint32_t kBlockBytes = kBlockSamples * sizeof(int16_t);

constexpr const char* kOutputStreamName = "Salida";
constexpr const char* kInputStreamName = "Micrófono";
constexpr const char* kLoopbackStreamName = "Audio del PC";

// A server connection and one stream on it. The stream is declared last, so
// it is released before its connection.
struct OpenStream {
  std::string device;  // what to open again after a loss; empty: the default
  std::unique_ptr<PulseConnection> conn;
  pulse::StreamPtr stream;
};

// Lets the stopper interrupt the loop's poll() while the loop exists.
class WakerScope {
 public:
  WakerScope(StopSignal& stop, PulseConnection& c) : stop_(stop) {
    stop_.setWaker([m = c.loop()] { pa_mainloop_wakeup(m); });
  }
  ~WakerScope() { stop_.setWaker(nullptr); }
  WakerScope(const WakerScope&) = delete;
  WakerScope& operator=(const WakerScope&) = delete;

 private:
  StopSignal& stop_;
};

// Why a running device's loop ended without being stopped. The context's
// error says what happened: the connection ended (the server went away) or
// the stream was killed (its device was removed).
Error lostError(const PulseConnection& c, pa_stream* s) {
  if (!pulse::streamGood(s)) return c.lastError("pa_stream_get_state");
  return c.lastError("pa_mainloop_iterate");
}

// Tells onLost, unless the loop ended because it was stopped. True when it
// was a loss.
bool tellLost(const std::optional<Error>& lost, const StopSignal& stop, const LostFunc& onLost) {
  if (!lost || stop.isSet()) return false;
  if (onLost) onLost(*lost);
  return true;
}

// Opens a lost device again, every kReopenEvery, until it opens (its value)
// or the stop signal is set (nothing). Every attempt is one opening, bounded
// by the server time limit; a server that is not there refuses at once.
template <class T, class Open>
std::optional<T> reopen(const Open& open, StopSignal& stop) {
  while (!stop.waitUntil(std::chrono::steady_clock::now() + kReopenEvery)) {
    auto opened = open();
    if (opened) return std::move(opened.value());
  }
  return std::nullopt;
}

// reopen on a thread of its own, for the render thread, which meanwhile runs
// the clock and must never wait for the server. The render thread looks at
// ready() between ticks, takes the device, then drops the re-opener (whose
// thread has ended by then, or ends at once on the stop signal).
template <class T>
class Reopener {
 public:
  template <class Open>
  Reopener(Open open, StopSignal& stop)
      : thread_([this, open = std::move(open), &stop] {
          auto opened = reopen<T>(open, stop);
          if (!opened) return;
          std::lock_guard lock(mu_);
          device_ = std::move(opened);
          ready_.store(true, std::memory_order_release);
        }) {}
  ~Reopener() { thread_.join(); }
  Reopener(const Reopener&) = delete;
  Reopener& operator=(const Reopener&) = delete;

  bool ready() const { return ready_.load(std::memory_order_acquire); }
  T take() {
    std::lock_guard lock(mu_);
    return std::move(*device_);
  }

 private:
  std::mutex mu_;
  std::optional<T> device_;
  std::atomic<bool> ready_{false};
  std::thread thread_;  // last: started once the rest exists
};

std::string nameOr(const std::string& description, const char* fallback, size_t number) {
  if (!description.empty()) return description;
  char buf[32];
  std::snprintf(buf, sizeof buf, fallback, static_cast<int>(number));
  return buf;
}

std::vector<const pulse::DeviceEntry*> microphones(const std::vector<pulse::DeviceEntry>& sources) {
  std::vector<const pulse::DeviceEntry*> mics;
  for (const auto& s : sources) {
    if (!s.monitor) mics.push_back(&s);
  }
  return mics;
}

// ---------------------------------------------------------------- output

Result<OpenStream> openOutput(int index, const std::string& id) {
  const auto deadline = pulse::deadlineFromNow();
  auto conn = PulseConnection::Open(ErrorStyle::Code, deadline);
  if (!conn) return conn.error();
  PulseConnection& c = *conn.value();
  constexpr const char* kOp = "pa_stream_connect_playback";

  // By name, the server itself refuses one it no longer has (no entity).
  std::string device = id;
  if (id.empty() && index >= 1) {
    auto sinks = c.sinks(deadline);
    if (!sinks) return sinks.error();
    if (static_cast<size_t>(index) > sinks->size())
      return pulse::failure(ErrorStyle::Code, kOp, PA_ERR_NOENTITY);
    device = sinks.value()[static_cast<size_t>(index) - 1].name;
  }

  const pa_sample_spec spec{PA_SAMPLE_S16NE, kSampleRate, 2};
  // Without PA_STREAM_ADJUST_LATENCY tlength is the queue the stream keeps
  // filled, and the server sizes the sink's own latency under it; minreq of
  // one block means it asks for data a block at a time.
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = kQueueBlocks * kBlockBytes;
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = kBlockBytes;
  attr.fragsize = static_cast<uint32_t>(-1);
  // A device chosen by name stays that device: when it goes away the server
  // would move the stream to another sink (the laptop's speakers, beside a
  // live microphone); it ends instead, and is opened again once the chosen
  // device is back. The default entry follows the server's moves.
  auto stream = c.connectStream(PulseConnection::Direction::Playback, kOutputStreamName,
                                device.empty() ? nullptr : device.c_str(), spec, nullptr, attr,
                                device.empty() ? PA_STREAM_NOFLAGS : PA_STREAM_DONT_MOVE, deadline);
  if (!stream) return stream.error();
  // Empty for the default entry: after a loss it follows whatever the
  // default is when the server comes back.
  return OpenStream{device, std::move(conn.value()), std::move(stream.value())};
}

void countUnderrun(pa_stream*, void* watch) { static_cast<UnderrunWatch*>(watch)->underrun(); }

// Render thread. Renders a block whenever the stream has room for one (so six
// at once after opening), then sleeps until the server asks for more, at most
// kMaxWait. When the card has fallen behind the wall clock (it ran dry while
// this thread was late), the blocks it missed are rendered for the stream and
// the recording and not played. Returns when stopped, or with the error when
// the stream or the server fails.
std::optional<Error> deviceLoop(OpenStream& out, const RenderFunc& render, std::span<int16_t> block,
                                StopSignal& stop, UnderrunWatch* watch) {
  WakerScope waker(stop, *out.conn);
  pa_stream* s = out.stream.get();
  if (watch != nullptr) pa_stream_set_underflow_callback(s, countUnderrun, watch);
  CardPacer pacer(int64_t{kQueueBlocks} * kBlockFrames);
  int64_t rendered = 0;
  // The wall clock is compared from the moment the card first takes a block
  // after its first fill: a sink may take a while to start (a null sink
  // idles in long periods), and that is no programme lost.
  int64_t firstFill = -1;
  while (!stop.isSet()) {
    for (;;) {
      const size_t room = pa_stream_writable_size(s);
      if (room == static_cast<size_t>(-1) || room < kBlockBytes) break;
      render(block);
      rendered += kBlockFrames;
      // Copies the block into the connection's memory pool: no allocation of
      // ours, and the block is free again at once.
      if (pa_stream_write(s, block.data(), kBlockBytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) break;
    }
    if (firstFill < 0) firstFill = rendered;
    if (rendered == firstFill) {
      // Not started yet.
    } else if (const int64_t missing = pacer.missingBlocks(bootTime(), rendered); missing > 0) {
      for (int64_t i = 0; i < missing; ++i) render(block);
      rendered += missing * kBlockFrames;
      if (watch != nullptr) watch->filled(missing * kBlockFrames);
    }
    if (!pulse::streamGood(s) || !out.conn->iterate(kMaxWait, &stop)) {
      pa_stream_set_underflow_callback(s, nullptr, nullptr);
      return lostError(*out.conn, s);
    }
  }
  pa_stream_set_underflow_callback(s, nullptr, nullptr);
  return std::nullopt;
}

// The clock's ticks until the lost output is open again (or the stop).
class UntilReopened : public Ticker {
 public:
  UntilReopened(StopSignal& stop, const Reopener<OpenStream>* reopener) : ticker_(stop), reopener_(reopener) {}
  std::chrono::nanoseconds now() override { return ticker_.now(); }
  bool waitTick(std::chrono::nanoseconds notBefore) override {
    if (reopener_ != nullptr && reopener_->ready()) return false;
    return ticker_.waitTick(notBefore);
  }

 private:
  PeriodicTicker ticker_;
  const Reopener<OpenStream>* reopener_;
};

// ---------------------------------------------------------------- capture

struct OpenCapture {
  OpenStream open;
  int channels = 2;
};

Result<OpenStream> openRecord(PulseConnection& c, const char* device, int channels,
                              pulse::Deadline deadline) {
  const pa_sample_spec spec{PA_SAMPLE_S16NE, kSampleRate, static_cast<uint8_t>(channels)};
  // A fragment of 1152 frames (about 26 ms); with ADJUST_LATENCY the source
  // itself runs at that latency instead of its default, which for some
  // sources is seconds and would hand the voice over in bursts.
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = static_cast<uint32_t>(kBlockFrames * channels) * sizeof(int16_t);
  // Never moved: when a source goes away the server moves its streams to the
  // default source, which may then be a monitor, and the programme would go
  // back on the air as the microphone. The stream ends instead and the
  // device is looked for again (the default one never a monitor).
  auto stream = c.connectStream(PulseConnection::Direction::Record, kInputStreamName, device, spec, nullptr,
                                attr, static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), deadline);
  if (!stream) return stream.error();
  return OpenStream{{}, nullptr, std::move(stream.value())};
}

Result<OpenCapture> openInput(int index, const std::string& id) {
  const auto deadline = pulse::deadlineFromNow();
  auto conn = PulseConnection::Open(ErrorStyle::Code, deadline);
  if (!conn) return conn.error();
  PulseConnection& c = *conn.value();

  auto sources = c.sources(deadline);
  if (!sources) return sources.error();
  const auto mics = microphones(sources.value());
  const pulse::DeviceEntry* chosen = nullptr;
  if (!id.empty()) {
    for (const auto* m : mics) {
      if (m->name == id) chosen = m;
    }
  } else if (index >= 1) {
    if (static_cast<size_t>(index) <= mics.size()) chosen = mics[static_cast<size_t>(index) - 1];
  } else {
    // With no capture device the server's default source is a monitor: the
    // programme itself. Never that; the first real input instead, if any.
    auto d = c.defaults(deadline);
    if (!d) return d.error();
    for (const auto* m : mics) {
      if (m->name == d->source) chosen = m;
    }
    if (chosen == nullptr && !mics.empty()) chosen = mics.front();
  }
  if (chosen == nullptr) return pulse::failure(ErrorStyle::Code, "pa_stream_connect_record", PA_ERR_NOENTITY);
  // Stereo when the device has it, else mono: the analogue of a device that
  // refuses two channels. A second, mono attempt follows a failed stereo one.
  const char* device = chosen->name.c_str();
  int channels = chosen->spec.channels == 1 ? 1 : 2;
  auto rec = openRecord(c, device, channels, deadline);
  if (!rec && channels == 2) {
    channels = 1;
    rec = openRecord(c, device, channels, deadline);
  }
  if (!rec) return rec.error();
  OpenCapture out{std::move(rec.value()), channels};
  out.open.conn = std::move(conn.value());
  // The default entry follows whatever the default is when it comes back.
  if (!id.empty() || index >= 1) out.open.device = chosen->name;
  return out;
}

// Capture thread. Hands every buffer the server delivers to onData as stereo;
// a gap in the recording (a buffer without data) is handed on as empty.
// `stereo` is the widening scratch for mono, grown only when a buffer is
// larger than any before. Returns when stopped, or with the error when the
// stream or the server fails.
std::optional<Error> captureLoop(OpenCapture& in, const DataFunc& onData, std::vector<int16_t>& stereo,
                                 StopSignal& stop) {
  WakerScope waker(stop, *in.open.conn);
  pa_stream* s = in.open.stream.get();
  while (!stop.isSet()) {
    if (!in.open.conn->iterate(kMaxWait, &stop)) return lostError(*in.open.conn, s);
    while (!stop.isSet()) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      if (data == nullptr) {
        onData({});
      } else if (in.channels == 2) {
        const size_t n = bytes / sizeof(int16_t) & ~size_t{1};
        onData(std::span<const int16_t>(static_cast<const int16_t*>(data), n));
      } else {
        const size_t n = bytes / sizeof(int16_t);
        if (stereo.size() < 2 * n) stereo.resize(2 * n);
        const auto* mono = static_cast<const int16_t*>(data);
        for (size_t i = 0; i < n; ++i) stereo[2 * i] = stereo[2 * i + 1] = mono[i];
        onData(std::span<const int16_t>(stereo.data(), 2 * n));
      }
      pa_stream_drop(s);
    }
    if (!pulse::streamGood(s)) return lostError(*in.open.conn, s);
  }
  return std::nullopt;
}

// ---------------------------------------------------------------- loopback

struct OpenLoopback {
  OpenStream open;
  MixFormat format;
};

// The sink's sample format as the loopback reads it; formats it cannot
// read (8-bit, A-law, µ-law, the other byte order) are refused.
Result<MixFormat> mixFormatOf(const pa_sample_spec& spec) {
  MixFormat f;
  switch (spec.format) {
    case PA_SAMPLE_FLOAT32NE: f.coding = SampleCoding::Float32; break;
    case PA_SAMPLE_S16NE: f.coding = SampleCoding::Int16; break;
    case PA_SAMPLE_S24LE: f.coding = SampleCoding::Int24; break;
    case PA_SAMPLE_S24_32NE: f.coding = SampleCoding::Int24In32; break;
    case PA_SAMPLE_S32NE: f.coding = SampleCoding::Int32; break;
    default: return Fail(kUnsupportedMixFormat);
  }
  f.channels = spec.channels;
  f.rate = static_cast<int>(spec.rate);
  return checkMixFormat(f);
}

Result<OpenLoopback> openLoopback() {
  const auto deadline = pulse::deadlineFromNow();
  auto conn = PulseConnection::Open(ErrorStyle::Hex, deadline);
  if (!conn) return conn.error();
  PulseConnection& c = *conn.value();

  auto d = c.defaults(deadline);
  if (!d) return d.error();
  auto sinks = c.sinks(deadline);
  if (!sinks) return sinks.error();
  const auto it = std::find_if(sinks->begin(), sinks->end(), [&](auto& s) { return s.name == d->sink; });
  if (d->sink.empty() || it == sinks->end() || it->monitorSource.empty()) {
    return pulse::failure(ErrorStyle::Hex, "sin salida de audio", PA_ERR_NOENTITY);
  }
  auto format = mixFormatOf(it->spec);
  if (!format) return format.error();

  // The monitor in the sink's own format, channel map included, so that the
  // server converts nothing. Fragments of about one programme block.
  const uint32_t frames = static_cast<uint32_t>(
      (static_cast<uint64_t>(kBlockFrames) * it->spec.rate + kSampleRate - 1) / kSampleRate);
  pa_buffer_attr attr;
  attr.maxlength = static_cast<uint32_t>(-1);
  attr.tlength = static_cast<uint32_t>(-1);
  attr.prebuf = static_cast<uint32_t>(-1);
  attr.minreq = static_cast<uint32_t>(-1);
  attr.fragsize = frames * static_cast<uint32_t>(bytesPerFrame(format.value()));
  // Never moved, as the capture: a monitor gone would be replaced by the
  // default source, a microphone perhaps. The default output's monitor is
  // looked for again instead.
  auto stream =
      c.connectStream(PulseConnection::Direction::Record, kLoopbackStreamName, it->monitorSource.c_str(),
                      it->spec, &it->map, attr, static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE), deadline);
  if (!stream) return stream.error();
  return OpenLoopback{OpenStream{{}, std::move(conn.value()), std::move(stream.value())}, format.value()};
}

// Loopback thread. Converts every packet to float pairs, resamples it to
// 44 100 Hz and hands on what came out. Returns when stopped, or with the
// error when the stream or the server fails.
std::optional<Error> loopbackLoop(OpenLoopback& lb, const DataFunc& onData, StopSignal& stop) {
  WakerScope waker(stop, *lb.open.conn);
  pa_stream* s = lb.open.stream.get();
  const size_t frameBytes = static_cast<size_t>(bytesPerFrame(lb.format));
  streamResampler resampler(lb.format.rate);
  std::vector<float> pairs(2 * 4096);
  while (!stop.isSet()) {
    if (!lb.open.conn->iterate(kMaxWait, &stop)) return lostError(*lb.open.conn, s);
    while (!stop.isSet()) {
      const void* data = nullptr;
      size_t bytes = 0;
      if (pa_stream_peek(s, &data, &bytes) < 0 || bytes == 0) break;
      // A gap (no data) comes out as silence of its length, not as a gap.
      const size_t frames = bytes / frameBytes;
      if (pairs.size() < 2 * frames) pairs.resize(2 * frames);
      toPairs(static_cast<const uint8_t*>(data), frames, lb.format, pairs.data());
      pa_stream_drop(s);
      const auto out = resampler.Process(std::span<const float>(pairs.data(), 2 * frames));
      if (!out.empty()) onData(out);
    }
    if (!pulse::streamGood(s)) return lostError(*lb.open.conn, s);
  }
  return std::nullopt;
}

}  // namespace

// ---------------------------------------------------------------- interface

DeviceLists ListDevices() {
  DeviceLists lists;
  lists.outputs.push_back({kDefaultDeviceName, ""});
  lists.inputs.push_back({kDefaultDeviceName, ""});
  // One connection and one deadline for both lists: a hung server costs the
  // time limit once, not once per list.
  const auto deadline = pulse::deadlineFromNow();
  auto conn = PulseConnection::Open(ErrorStyle::Code, deadline);
  if (!conn) {
    lists.error = conn.error();
    return lists;
  }
  auto sinks = conn.value()->sinks(deadline);
  if (!sinks) {
    lists.error = sinks.error();
    return lists;
  }
  for (size_t i = 0; i < sinks->size(); ++i) {
    const auto& d = sinks.value()[i];
    lists.outputs.push_back({nameOr(d.description, "Salida %d", i + 1), d.name});
  }
  auto sources = conn.value()->sources(deadline);
  if (!sources) {
    lists.error = sources.error();
    return lists;
  }
  const auto mics = microphones(sources.value());
  for (size_t i = 0; i < mics.size(); ++i) {
    lists.inputs.push_back({nameOr(mics[i]->description, "Entrada %d", i + 1), mics[i]->name});
  }
  return lists;
}

namespace {

std::vector<std::string> namesOf(const std::vector<DeviceInfo>& list) {
  std::vector<std::string> names;
  for (const auto& d : list) names.push_back(d.name);
  return names;
}

}  // namespace

std::vector<std::string> ListOutputDevices() { return namesOf(ListDevices().outputs); }

std::vector<std::string> ListInputDevices() { return namesOf(ListDevices().inputs); }

Started StartOutput(int index, RenderFunc render, DeviceOptions options) {
  auto opened = openOutput(index, options.id);
  std::optional<Error> error;
  std::optional<OpenStream> device;
  if (opened) {
    device = std::move(opened.value());
  } else {
    error = opened.error();
  }
  auto thread = std::make_shared<DeviceThread>();
  // The one block of the render thread, allocated here and never again.
  thread->start([device = std::move(device), render = std::move(render), options = std::move(options),
                 block = std::vector<int16_t>(kBlockSamples)](StopSignal& stop) mutable {
    disableDenormals();
    if (const std::string line = askRealtime(); !line.empty() && options.log) options.log(line);
    RealtimeGuard guard;
    const RenderFunc guarded = [&](std::span<int16_t> b) {
      if (guard.check() && options.log) options.log(kRealtimeDropped);
      render(b);
    };
    std::optional<Reopener<OpenStream>> reopener;
    for (;;) {
      if (device) {
        const auto lost = deviceLoop(*device, guarded, block, stop, options.underruns);
        const std::string name = std::move(device->device);
        device.reset();
        if (tellLost(lost, stop, options.onLost)) {
          reopener.emplace([name] { return openOutput(0, name); }, stop);
        }
      }
      // No device, or it failed while playing: keep the programme flowing
      // until it is back.
      if (stop.isSet()) break;
      UntilReopened ticker(stop, reopener ? &*reopener : nullptr);
      clockLoop(guarded, block, ticker);
      if (stop.isSet() || !reopener || !reopener->ready()) break;
      device = reopener->take();
      reopener.reset();
      if (options.onBack) options.onBack();
    }
  });
  return {stopFuncFor(std::move(thread)), std::move(error)};
}

Started StartInput(int index, DataFunc onData, DeviceOptions options) {
  auto opened = openInput(index, options.id);
  if (!opened) return {noopStop(), opened.error()};
  std::optional<OpenCapture> in = std::move(opened.value());
  // Widening room for six fragments, so that ordinary buffers never grow it.
  std::vector<int16_t> stereo(in->channels == 1 ? kQueueBlocks * kBlockSamples : 0);
  auto thread = std::make_shared<DeviceThread>();
  thread->start([in = std::move(in), onData = std::move(onData), options = std::move(options),
                 stereo = std::move(stereo)](StopSignal& stop) mutable {
    disableDenormals();
    while (in) {
      const auto lost = captureLoop(*in, onData, stereo, stop);
      const std::string name = std::move(in->open.device);
      in.reset();
      if (!tellLost(lost, stop, options.onLost)) break;
      // Nobody waits for this thread: it looks for the device itself.
      in = reopen<OpenCapture>([&name] { return openInput(0, name); }, stop);
      if (in && options.onBack) options.onBack();
    }
  });
  return {stopFuncFor(std::move(thread)), std::nullopt};
}

Started StartLoopback(DataFunc onData, DeviceOptions options) {
  auto opened = openLoopback();
  if (!opened) return {noopStop(), opened.error()};
  std::optional<OpenLoopback> lb = std::move(opened.value());
  auto thread = std::make_shared<DeviceThread>();
  thread->start([lb = std::move(lb), onData = std::move(onData), options = std::move(options)](StopSignal& stop) mutable {
    disableDenormals();
    while (lb) {
      const auto lost = loopbackLoop(*lb, onData, stop);
      lb.reset();
      if (!tellLost(lost, stop, options.onLost)) break;
      lb = reopen<OpenLoopback>([] { return openLoopback(); }, stop);
      if (lb && options.onBack) options.onBack();
    }
  });
  return {stopFuncFor(std::move(thread)), std::nullopt};
}

}  // namespace zc
