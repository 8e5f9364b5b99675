// MP3 files through the source layer: opened from memory and decoded as the
// engine plays them, and probed for their length by path as the playlist does.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "common/sample.h"
#include "fuzz/fuzz_support.h"
#include "media/source.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zc::fuzz::MemFile file;
  auto src = zc::OpenSourceBytes("entrada.mp3", std::vector<uint8_t>(data, data + size));
  if (src) {
    (void)src.value()->TotalFrames();
    std::vector<int16_t> block(zc::kBlockSamples);
    for (int i = 0; i < 4096 && src.value()->Read(block) > 0; ++i) {
    }
  }
  (void)zc::ProbeDuration(file.hold({data, size}));
  return 0;
}
