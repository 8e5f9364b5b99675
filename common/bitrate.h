#pragma once

#include <array>
#include <string>
#include <vector>

namespace zc {

// The offered MP3 bitrates in kbit/s, in the order of the quality list rows.
inline constexpr std::array<int, 6> kBitrates = {48, 64, 96, 128, 192, 320};

// A bitrate of the table stays; anything else becomes 128.
int validBitrate(int kbps);
// The row of a bitrate in the table; 3 (the 128 row) for a value outside it.
int bitrateIndex(int kbps);
// Sample rate the encoder runs at: 22 050 Hz at 64 kbit/s and below, else 44 100 Hz.
int EncoderRate(int kbps);
// "22 kHz" or "44.1 kHz", matching EncoderRate.
std::string RateText(int kbps);
// One display name per row of the quality list.
std::vector<std::string> bitrateNames();

}  // namespace zc
