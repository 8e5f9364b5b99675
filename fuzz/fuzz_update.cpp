// The update service's answer.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The view borrows the fuzzer's buffer without a copy or a terminating zero, so its length alone
  // bounds the parser.
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  (void)zc::parseUpdate(body, "1.3.9", "https://actualizaciones.example.org/actualizar.php");
  return 0;
}
