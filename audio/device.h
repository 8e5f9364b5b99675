#pragma once

// The audio devices: the output that is also the programme's clock, the
// microphone capture, and the capture of what the computer plays (loopback).
//
// This header is the whole interface; one backend implements it, chosen at
// build time (audio/device_pulse.cpp: PulseAudio, which also serves PipeWire
// through pipewire-pulse). The clock loop (audio/clock.h) and the loopback's
// resampler (audio/stream_resampler.h) are the program's own and run without
// any sound system.
//
// Threads: every Start* and List* may be called from any thread, but starts
// and stops of devices must be serialised by the caller (the application's
// audio lock), so that at most one render thread and one input thread exist.
// A Start* may block its caller while the sound server answers (a few
// seconds at worst, never without limit).

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace zc {

// Fills a whole programme block: kBlockSamples interleaved stereo 16-bit
// samples at 44 100 Hz. Called on the render thread only, one block at a time.
// Real-time rules: it must not allocate, do I/O, sleep or wait for a slow
// thread; the device's pace (and so the stream's) depends on it returning fast.
using RenderFunc = std::function<void(std::span<int16_t>)>;

// Receives captured sound: interleaved stereo 16-bit samples at 44 100 Hz, an
// even count (possibly zero: an empty buffer is handed on as empty). The span
// is valid only during the call; the receiver copies it. Called on the input's
// own thread only; same real-time rules as RenderFunc.
using DataFunc = std::function<void(std::span<const int16_t>)>;

// Ends a device's thread and releases the device. Idempotent: a second call
// does nothing; every call returns only once the thread has ended. Never call
// it from the device's own callbacks. Any thread.
using StopFunc = std::function<void()>;

// What a Start* gives back: a stop function that is always safe to call, and
// the error, if any. Which of the two runs after an error depends on the call.
struct Started {
  StopFunc stop;
  std::optional<Error> error;
};

// The entry that stands for the user's default device in both lists.
inline constexpr const char* kDefaultDeviceName = "Predeterminado del sistema";

// Told, on the device's own thread, that the device or the whole sound
// server went away while it ran (never after its stop function was called);
// once per loss: a device that comes back and goes away again is told again.
// The caller that holds the stop function may at that very moment be inside
// it, waiting for this thread with its own locks held: the function must
// return quickly and must not wait for another thread (post, never block).
using LostFunc = std::function<void(const Error&)>;

// Told, on the device's own thread, that a lost device is open again. Same
// rules as LostFunc.
using BackFunc = std::function<void()>;

// One line for the application's log, from a device's own thread; same rules
// as LostFunc.
using DeviceLog = std::function<void(const std::string&)>;

// How often a lost device is looked for again.
inline constexpr std::chrono::seconds kReopenEvery{2};

class UnderrunWatch;

// One entry of a device list.
struct DeviceInfo {
  std::string name;  // what the user sees
  std::string id;    // the sound server's name for it; empty for the default entry
  bool operator==(const DeviceInfo&) const = default;
};

// Both lists, gathered over one server connection within one time limit.
struct DeviceLists {
  // kDefaultDeviceName first, then one entry per output in the server's
  // order (its description; "Salida %d" with the 1-based number when it has
  // none).
  std::vector<DeviceInfo> outputs;
  // kDefaultDeviceName first, then one entry per input that is not the
  // monitor of an output ("Entrada %d" when it has no description).
  std::vector<DeviceInfo> inputs;
  // Set when the server could not be reached or did not answer in time; the
  // lists then hold what was gathered (at least the default entries).
  std::optional<Error> error;
};

// Never blocks longer than the server time limit (5 s), however the server
// behaves: with one that accepts and never answers, both lists come back
// with their default entry alone and the error.
DeviceLists ListDevices();

// The names of ListDevices().outputs and .inputs.
std::vector<std::string> ListOutputDevices();
std::vector<std::string> ListInputDevices();

// How a device is chosen besides its index, and who hears of its loss.
struct DeviceOptions {
  // The DeviceInfo::id of the entry the user chose. When set it is what is
  // opened, and the index is not looked at: a device plugged in or removed
  // since the list was made moves the indexes but not the names. A device
  // that is gone by then fails to open like a bad index.
  std::string id;
  LostFunc onLost;
  BackFunc onBack;
  // The output only: the real-time priority's outcome and what else the
  // render thread has to say.
  DeviceLog log;
  // The output only: underruns and the programme filled in for them.
  // Empty: not counted (still filled). Must outlive the device.
  UnderrunWatch* underruns = nullptr;
};

// Starts the render thread on output `index` (0 or below: the default device;
// k >= 1: the k-th device of ListOutputDevices), or on options.id. It always
// starts a thread: when the device cannot be opened, the clock loop renders
// the same blocks at the wall clock's pace and discards them, and the opening
// error comes back beside the working stop function. The same happens if the
// device or the sound server goes away while playing, so that streaming and
// recording go on; options.onLost is told, and the clock takes over.
// Meanwhile the same device (the default one, or the one of that name) is
// looked for every kReopenEvery on a thread of its own; once it opens, the
// render thread goes back to it and options.onBack is told.
// The render thread asks for real-time priority as it starts (realtime.h);
// when the card runs dry it fills the programme it missed (card_pacer.h).
Started StartOutput(int index, RenderFunc render, DeviceOptions options = {});

// Starts the render thread on the clock alone, without any device: blocks are
// rendered at the wall clock's pace and the speaker signal is discarded. For
// a transmitter without speakers (the headless transmitter). Never fails.
// After a stall of more than half a second (a suspended computer) it resumes
// from now rather than render the missed blocks in a burst, and hands `log`
// one line about it, on the render thread.
StopFunc StartClock(RenderFunc render, std::function<void(const std::string&)> log = nullptr);

// Starts capturing from input `index` (0 or below: the default input; k >= 1:
// the k-th device of ListInputDevices), or from options.id; stereo, or mono
// widened into both channels when the device has a single channel. The
// default input is never the monitor of an output (PulseAudio makes a monitor
// the default source when there is no capture device, and that would put the
// programme back on the air): then the first input that is not a monitor, or,
// with none, the error of a missing device. On failure nothing runs: the
// error comes back with a stop function that does nothing. When the device or
// the server goes away, options.onLost is told, and the thread looks for the
// same device every kReopenEvery; once it opens, capture goes on and
// options.onBack is told.
Started StartInput(int index, DataFunc onData, DeviceOptions options = {});

// Starts capturing what the default output plays (its monitor), converted to
// 44 100 Hz stereo 16-bit. On failure nothing runs, as with StartInput; a
// loss is told and the default output's monitor looked for again, as with
// StartInput. Only onLost and onBack of the options are used.
Started StartLoopback(DataFunc onData, DeviceOptions options = {});

}  // namespace zc
