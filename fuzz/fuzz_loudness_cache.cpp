// The loudness cache file as the scan reads it at start-up (a full disk may
// cut it short, the user may edit it), and writing back what was read:
// whatever the reader kept, the writer's text reads back whole and the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "media/loudness_cache.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  bool damaged = false;
  const zc::LoudnessCache cache =
      zc::parseLoudnessCache(std::string_view(reinterpret_cast<const char*>(data), size), damaged);
  bool again = true;
  if (zc::parseLoudnessCache(zc::encodeLoudnessCache(cache), again) != cache || again) std::abort();
  return 0;
}
