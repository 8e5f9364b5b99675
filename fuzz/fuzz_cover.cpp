// The two music catalogues' search answers, against an artist name that
// comes from a file's tags (outside input too).

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "media/cover.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string artist = in.ConsumeRandomLengthString(64);
  const std::string body = in.ConsumeRemainingBytesAsString();
  (void)zc::parseItunes(body, artist);
  (void)zc::parseDeezer(body, artist);
  (void)zc::sameArtist(artist, body);
  return 0;
}
