// Display titles cleaned from file names and tags.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/titles.h"

// Splits the input into an artist of up to 64 bytes, a title of up to 256 and the remaining bytes
// as raw name; the results are discarded, so what counts is that neither call crashes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string artist = in.ConsumeRandomLengthString(64);
  const std::string title = in.ConsumeRandomLengthString(256);
  const std::string rest = in.ConsumeRemainingBytesAsString();
  (void)zc::CleanTitle(rest);
  (void)zc::newItem(rest, artist, title);
  return 0;
}
