// Shoutcast v1's /7.html as any server may answer it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "broadcast/server_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)zc::parseShoutcast7(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
