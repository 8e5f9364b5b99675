/*
 * Picks the Vorbis or Opus maker by format name, and supplies what chained streams need: artist
 * and title split from one text, and a fresh serial number.
 */
#include "encoder/ogg.h"

#include <random>

#include "common/bitrate.h"

namespace zc {

OggTags oggTags(const std::string& title) {
  const auto dash = title.find(" - ");
  if (dash == std::string::npos) return {{}, title};
  // Skips the three-byte separator: "A - B - C" is found at 1, giving artist "A" and title "B -
  // C".
  return {title.substr(0, dash), title.substr(dash + 3)};
}

int newOggSerial(int previous) {
  // Per thread: each encoder lives on one thread, and no lock is needed.
  thread_local std::mt19937 rng{std::random_device{}()};
  for (;;) {
    // The generator yields 32 unsigned bits, so about half the serials turn out negative.
    const int s = static_cast<int>(rng());
    if (s != previous) return s;
  }
}

Result<std::unique_ptr<oggEncoder>> newOggEncoder(const std::string& format, int bitrate,
                                                  const std::string& title) {
  if (format == "vorbis") return newVorbisEncoder(validBitrateFor(format, bitrate), title);
  if (format == "opus") return newOpusEncoder(validBitrateFor(format, bitrate), title);
  return Fail("El formato «" + format + "» no es Ogg Vorbis ni Ogg Opus.");
}

}  // namespace zc
