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
  return 3;
}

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

}  // namespace zc
