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

// "Predeterminado del sistema", then one name per output device in the sound
// system's order (its description; "Salida %d" with the 1-based number when it
// has none). With no sound server reachable, just the first entry.
std::vector<std::string> ListOutputDevices();

// "Predeterminado del sistema", then one name per input device that is not
// the monitor of an output ("Entrada %d" when it has no description).
std::vector<std::string> ListInputDevices();

// Starts the render thread on output `index` (0 or below: the default device;
// k >= 1: the k-th device of ListOutputDevices). It always starts a thread:
// when the device cannot be opened, the clock loop renders the same blocks at
// the wall clock's pace and discards them, and the opening error comes back
// beside the working stop function. The same happens, silently, if the sound
// server goes away while playing, so that streaming and recording go on.
Started StartOutput(int index, RenderFunc render);

// Starts the render thread on the clock alone, without any device: blocks are
// rendered at the wall clock's pace and the speaker signal is discarded. For
// a transmitter without speakers (the headless transmitter). Never fails.
StopFunc StartClock(RenderFunc render);

// Starts capturing from input `index` (0 or below: the default input; k >= 1:
// the k-th device of ListInputDevices), stereo, or mono widened into both
// channels when the device has a single channel. On failure nothing runs: the
// error comes back with a stop function that does nothing.
Started StartInput(int index, DataFunc onData);

// Starts capturing what the default output plays (its monitor), converted to
// 44 100 Hz stereo 16-bit. On failure nothing runs, as with StartInput.
Started StartLoopback(DataFunc onData);

}  // namespace zc
