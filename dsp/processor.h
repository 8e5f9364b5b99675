#pragma once

// The air processor: graphic equaliser, automatic gain, compressor and
// limiter on the finished programme.

#include <memory>
#include <mutex>
#include <span>

#include "dsp/settings.h"

namespace zc {

class Processor {
 public:
  // Any thread (the window, start-up). Takes the processor's own lock only.
  ProcSettings Settings() const;
  void Set(const ProcSettings& settings);

  // Render thread, inside the engine's render call (engine lock, then ours).
  // Processes one programme block in place: interleaved stereo floats on the
  // 16-bit scale (full scale ±32 768), an even count of at least 2. No
  // clipping here. Allocates nothing, does no I/O.
  void Process(std::span<float> block);

 private:
  mutable std::mutex mu;
  ProcSettings s;
};

// A processor with the given settings in force.
std::unique_ptr<Processor> NewProcessor(const ProcSettings& settings);

}  // namespace zc
