#pragma once

// The plumbing between a decoder and the engine: a pcmFunc delivers stereo
// 16-bit samples at the file's own rate; simpleSource passes one that already
// runs at 44 100 Hz, resampler converts any other rate by linear interpolation.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>

#include "media/source.h"

namespace zc {

// Fills the buffer from its start with interleaved stereo samples at the
// file's rate and returns how many it wrote (even; 0 at the end). Built once
// when the file is opened; calling it must not allocate (render thread).
using pcmFunc = std::function<size_t(std::span<int16_t>)>;

// The resampler's input window: 8 196 stereo frames.
inline constexpr size_t kWindowSamples = 16392;

// A Source over a pcmFunc that already runs at 44 100 Hz.
class simpleSource final : public Source {
 public:
  simpleSource(pcmFunc readFn, int64_t totalFrames);

  // Render thread only.
  size_t Read(std::span<int16_t> out) override;
  int64_t TotalFrames() const override;

  pcmFunc read;
  int64_t frames;
};

// A Source that converts a pcmFunc at another rate to 44 100 Hz: linear
// interpolation in double precision, each output truncated toward zero. The
// last input frame serves only as the right-hand neighbour of the one before
// it, so the output ends when no pair of neighbours remains.
//
// The window is a fixed array inside the object: refilling moves the unread
// tail down and never allocates.
class resampler final : public Source {
 public:
  // ratio = input rate / 44 100; totalFrames is reported as is.
  resampler(pcmFunc input, double inputPerOutput, int64_t totalFrames);

  // Render thread only.
  size_t Read(std::span<int16_t> out) override;
  int64_t TotalFrames() const override;

  // Drops the input frames wholly before pos, then asks `in` for the free
  // tail of the window; a 0 from `in` sets eof.
  void fill();

  pcmFunc in;                                 // the input at the file's rate
  double ratio;                               // input frames consumed per output frame
  double pos = 0;                             // read position in input frames, from the first frame in buf
  std::array<int16_t, kWindowSamples> buf{};  // input window, interleaved stereo
  int64_t n = 0;                              // valid input frames in buf
  bool eof = false;                           // `in` has returned 0
  int64_t frames;                             // TotalFrames
};

// The Source for a pcmFunc that delivers `inputFrames` frames at `rate` Hz:
// a simpleSource when rate is 44 100 (or not positive), otherwise a resampler
// with ratio rate / 44 100 and inputFrames × 44 100 / rate frames, truncated.
std::unique_ptr<Source> sourceAtRate(pcmFunc read, int64_t inputFrames, int64_t rate);

}  // namespace zc
