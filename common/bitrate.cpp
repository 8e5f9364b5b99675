/*
 * Keeps stream formats and bitrates within the offered tables and builds their display names. A
 * value found in its table passes unchanged and another falls back to a default, so callers get no
 * error to handle. The MP3 functions also derive the encoder's sample rate from the bitrate.
 */
#include "common/bitrate.h"

#include <cstdio>

namespace zc {

int validBitrate(int kbps) {
  for (int b : kBitrates) {
    if (b == kbps) return kbps;
  }
  return 128;
}

int bitrateIndex(int kbps) {
  for (size_t i = 0; i < kBitrates.size(); ++i) {
    if (kBitrates[i] == kbps) return static_cast<int>(i);
  }
  // Must stay the row of the value validBitrate falls back to.
  return 3;
}

// The fallback comes first: 32 is not in the table, becomes 128 and so gives 44100, not 22050.
int EncoderRate(int kbps) { return validBitrate(kbps) <= 64 ? 22050 : 44100; }

std::string RateText(int kbps) { return EncoderRate(kbps) == 22050 ? "22 kHz" : "44.1 kHz"; }

std::vector<std::string> bitrateNames() {
  std::vector<std::string> names;
  for (int b : kBitrates) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%d kbps  (%s)", b, RateText(b).c_str());
    std::string name = buf;
    if (b == 128) name += "  \u2014 recomendado";
    names.push_back(std::move(name));
  }
  return names;
}

std::string validFormat(const std::string& format) {
  for (const char* f : kFormats) {
    if (format == f) return format;
  }
  return "mp3";
}

bool isOgg(const std::string& format) { return format == "vorbis" || format == "opus"; }

std::string formatName(const std::string& format) {
  if (format == "vorbis") return "Ogg Vorbis";
  if (format == "opus") return "Ogg Opus";
  return "MP3";
}

std::vector<int> formatBitrates(const std::string& format) {
  if (format == "vorbis") return {kVorbisBitrates.begin(), kVorbisBitrates.end()};
  if (format == "opus") return {kOpusBitrates.begin(), kOpusBitrates.end()};
  // An unknown format gets the MP3 list, in line with validFormat.
  return {kBitrates.begin(), kBitrates.end()};
}

// The same number can be valid in one format only: 256 stays for Opus but becomes 128 for MP3.
int validBitrateFor(const std::string& format, int kbps) {
  for (int b : formatBitrates(format)) {
    if (b == kbps) return kbps;
  }
  return format == "opus" ? 96 : 128;
}

std::vector<std::string> formatBitrateNames(const std::string& format) {
  if (!isOgg(format)) return bitrateNames();
  std::vector<std::string> names;
  for (int b : formatBitrates(format)) names.push_back(std::to_string(b) + " kbps");
  return names;
}

}  // namespace zc
