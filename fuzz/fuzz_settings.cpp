// The settings file as the program reads it at start-up (the user may edit
// it by hand, a full disk may cut it short), and writing back what was read:
// whatever the reader salvaged, the writer's text reads back whole and the
// same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "settings/config_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zc::Config config = zc::decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  const auto text = zc::encodeConfig(config);
  if (!text.ok()) std::abort();  // every number read is finite and within its range
  bool damaged = true;
  if (zc::decodeConfig(text.value(), &damaged) != config || damaged) std::abort();
  return 0;
}
