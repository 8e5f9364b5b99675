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

// The stream formats an output may carry, by the names the settings store.
// MP3 keeps the table above; each Ogg codec has its own list.
inline constexpr std::array<const char*, 3> kFormats = {"mp3", "vorbis", "opus"};
inline constexpr std::array<int, 10> kVorbisBitrates = {64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
inline constexpr std::array<int, 8> kOpusBitrates = {32, 48, 64, 96, 128, 160, 192, 256};

// A known format stays; anything else is "mp3".
std::string validFormat(const std::string& format);
bool isOgg(const std::string& format);
// "MP3", "Ogg Vorbis", "Ogg Opus".
std::string formatName(const std::string& format);
// The format's bitrates in kbit/s, lowest first.
std::vector<int> formatBitrates(const std::string& format);
// A bitrate of the format's list stays; anything else becomes its default
// (128 for MP3 and Vorbis, 96 for Opus).
int validBitrateFor(const std::string& format, int kbps);
// One display name per bitrate of the format: the MP3 rows as above, the Ogg
// ones as "96 kbps".
std::vector<std::string> formatBitrateNames(const std::string& format);

}  // namespace zc
