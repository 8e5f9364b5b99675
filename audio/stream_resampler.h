#pragma once

// What the loopback does to the computer's own sound: reads each packet in
// the output's own sample format, keeps its first two channels as a float
// pair per frame, and resamples the pairs to 44 100 Hz stereo 16-bit.
// Plain arithmetic, no sound system: tested on its own.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/result.h"

namespace zc {

// How one sample of the output's mix is stored (native byte order).
enum class SampleCoding {
  Float32,
  Int16,
  Int24,      // three bytes per sample, packed
  Int24In32,  // 24 significant bits in the low bytes of a 32-bit word
  Int32,
};

struct MixFormat {
  SampleCoding coding = SampleCoding::Int16;
  int channels = 2;
  int rate = 44100;
};

int bytesPerSample(SampleCoding coding);
inline int bytesPerFrame(const MixFormat& f) { return bytesPerSample(f.coding) * f.channels; }

// The text when the output's mix cannot be read.
inline constexpr const char* kUnsupportedMixFormat = "formato de audio del PC no soportado";

// Rejects a format with no channels or no rate (kUnsupportedMixFormat).
Result<MixFormat> checkMixFormat(const MixFormat& f);

// `frames` frames of `data` in format `f` to (left, right) float pairs, full
// scale ±1.0, written to `pairs` (2 × frames floats). The first channel is
// left, the second right (left again for mono), further channels are
// ignored. A null `data` (a gap in the stream) gives silence.
void toPairs(const uint8_t* data, size_t frames, const MixFormat& f, float* pairs);

// A linear resampler for a continuous stream of packets. Frames that have no
// right-hand neighbour yet wait for the next packet, so the stream is
// resampled without gaps across packet boundaries. Single precision, scaled
// by 32 767 and truncated as the loopback has always done. Thread: one
// thread at a time (the loopback's own).
class streamResampler {
 public:
  explicit streamResampler(int inputRate);

  // Appends one packet of float pairs; returns the 16-bit stereo samples now
  // due, valid until the next call. Allocates only when a packet is larger
  // than any before.
  std::span<const int16_t> Process(std::span<const float> pairs);

 private:
  double ratio;    // input frames per output frame
  double pos = 0;  // in input frames, from the first frame held in pending
  std::vector<float> pending;
  std::vector<int16_t> out;
};

}  // namespace zc
