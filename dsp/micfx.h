#pragma once

// The microphone effects chain: clean-up, equaliser, compressor, echo and
// reverb on the presenter's voice.

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "dsp/settings.h"

namespace zc {

class MicFX {
 public:
  // Any thread (the window, start-up). Takes the chain's own lock only.
  MicFXSettings Settings() const;
  void Set(const MicFXSettings& settings);

  // Render thread, inside the engine's render call (engine lock, then ours).
  // Processes one microphone block in place: interleaved signed 16-bit stereo
  // at 44 100 Hz; a trailing odd sample is ignored. Allocates nothing.
  void Process(std::span<int16_t> block);

 private:
  mutable std::mutex mu;
  MicFXSettings s;
};

std::unique_ptr<MicFX> NewMicFX(const MicFXSettings& settings);

}  // namespace zc
