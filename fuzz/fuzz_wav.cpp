// WAV files: the RIFF header walk, then the opened source as the engine
// reads it (conversion and resampling), a bounded stretch of it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/sample.h"
#include "media/wav.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zc::parseWavHeader(std::span<const uint8_t>(data, size));
  auto src = zc::openWav(std::vector<uint8_t>(data, data + size));
  if (!src) return 0;
  (void)src.value()->TotalFrames();
  // A header may announce hours of audio at an absurd rate; a few hundred
  // blocks reach every path of the conversion.
  std::vector<int16_t> block(zc::kBlockSamples);
  for (int i = 0; i < 256 && src.value()->Read(block) > 0; ++i) {
  }
  return 0;
}
