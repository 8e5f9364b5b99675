// An output given as a URL on the command line (`transmit --to`), typed by
// hand or built by a script. Whatever reads as a server is shown again
// without its password, and what is shown reads back as the same server.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "broadcast/output_url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto parsed = zc::parseOutputUrl(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!parsed.ok()) {
    if (parsed.error().text.empty()) std::abort();
    return 0;
  }
  zc::ServerConfig shown = parsed.value();
  shown.Password.clear();
  const auto again = zc::parseOutputUrl(zc::outputUrl(parsed.value()));
  if (!again.ok() || again.value() != shown) std::abort();
  return 0;
}
