// Icecast's /status-json.xsl as any server may answer it: the mount to look
// for first, then the page. The title check and the ASCII titles run over
// whatever title the page gives.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "broadcast/server_status.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  const std::string mount = in.ConsumeRandomLengthString(32);
  const std::string page = in.ConsumeRemainingBytesAsString();
  if (const auto r = zc::parseIcecastStatus(page, mount); r && r->title) {
    (void)zc::titleMangled(zc::asciiTitle(*r->title), *r->title);
    (void)zc::decodeEntities(*r->title);
  }
  return 0;
}
