// ID3v2 and ID3v1 tags of a file, pictures included, read by path the way
// the playlist and the cover look-up read them.

#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.h"
#include "media/tags.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zc::fuzz::MemFile file;
  const std::string& path = file.hold({data, size});
  (void)zc::ReadTags(path, true);
  (void)zc::ReadTags(path, false);
  return 0;
}
