// The settings file as the program reads it at start-up (the user may edit
// it by hand), and writing back what was read.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "settings/config_json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const zc::Config config = zc::decodeConfig(std::string_view(reinterpret_cast<const char*>(data), size));
  (void)zc::encodeConfig(config);
  return 0;
}
