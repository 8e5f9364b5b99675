// The patch archive: its ZIP directory, the manifest and the program entry,
// extracted into a scratch folder that is emptied after every input.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "fuzz/fuzz_support.h"
#include "update/install.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static zc::fuzz::MemFile archive;
  static zc::fuzz::ScratchDir scratch;
  const std::string destination = scratch.path() + "/zorzalcast.new";
  (void)zc::ExtractPatch(archive.hold({data, size}), destination);
  std::error_code ec;
  std::filesystem::remove(destination, ec);
  return 0;
}
