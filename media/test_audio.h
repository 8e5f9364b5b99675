#pragma once

// Test audio made in code: WAV files built byte by byte, and MP3s encoded
// from them with the lame command. For the media tests and benchmarks only.

#include <cmath>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "media/source.h"
#include "tests/support/tempdir.h"

namespace zc::test {

// Everything a source delivers, read in blocks of `block` samples (the
// mixer's block by default).
inline std::vector<int16_t> readAll(Source& s, size_t block = 2304) {
  std::vector<int16_t> all;
  std::vector<int16_t> buf(block);
  for (size_t n; (n = s.Read(buf)) > 0;) all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(n));
  return all;
}

inline void putLE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// One RIFF chunk: the identifier, the size field as written (which may lie),
// and the body bytes that follow it (plus a padding byte when asked).
inline void putChunk(std::vector<uint8_t>& out, std::string_view id, uint32_t size,
                     const std::vector<uint8_t>& body, bool pad = false) {
  out.insert(out.end(), id.begin(), id.end());
  putLE(out, size, 4);
  out.insert(out.end(), body.begin(), body.end());
  if (pad) out.push_back(0);
}

// A "fmt " body: 16 bytes, or 40 for the extensible format with `subFormat`.
inline std::vector<uint8_t> fmtBody(uint16_t format, uint16_t channels, uint32_t rate, uint16_t bits,
                                    uint16_t subFormat = 0) {
  std::vector<uint8_t> b;
  const uint32_t blockAlign = channels * bits / 8u;
  putLE(b, format, 2);
  putLE(b, channels, 2);
  putLE(b, rate, 4);
  putLE(b, rate * blockAlign, 4);
  putLE(b, blockAlign, 2);
  putLE(b, bits, 2);
  if (format == 0xFFFE) {
    putLE(b, 22, 2);                     // extension size
    putLE(b, bits, 2);                   // valid bits
    putLE(b, channels == 2 ? 3 : 4, 4);  // channel mask
    putLE(b, subFormat, 2);              // sub-format GUID, starting with the format code
    const uint8_t guidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                  0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), guidTail, guidTail + 14);
  }
  return b;
}

// "RIFF", a size, "WAVE".
inline std::vector<uint8_t> riffStart() {
  std::vector<uint8_t> out = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
  return out;
}

// A plain WAV: RIFF, "fmt ", "data" with the given sample bytes.
inline std::vector<uint8_t> wavBytes(const std::vector<uint8_t>& fmt, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out = riffStart();
  putChunk(out, "fmt ", static_cast<uint32_t>(fmt.size()), fmt, fmt.size() % 2 == 1);
  putChunk(out, "data", static_cast<uint32_t>(data.size()), data, data.size() % 2 == 1);
  const uint32_t riffSize = static_cast<uint32_t>(out.size() - 8);
  std::memcpy(out.data() + 4, &riffSize, 4);
  return out;
}

// 16-bit samples as little-endian bytes.
inline std::vector<uint8_t> le16Bytes(const std::vector<int16_t>& samples) {
  std::vector<uint8_t> out;
  for (int16_t s : samples) putLE(out, static_cast<uint16_t>(s), 2);
  return out;
}

// A 16-bit PCM WAV of `seconds` of tones (a different pitch per channel).
inline std::vector<uint8_t> toneWav(uint32_t rate, uint16_t channels, double seconds, double hz = 440) {
  const auto frames = static_cast<size_t>(seconds * rate);
  std::vector<int16_t> s;
  s.reserve(frames * channels);
  for (size_t i = 0; i < frames; ++i) {
    for (uint16_t c = 0; c < channels; ++c) {
      const double t = static_cast<double>(i) / rate;
      s.push_back(static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * (1 + 0.5 * c) * t) +
                                       4000 * std::sin(2 * M_PI * 97 * t)));
    }
  }
  return wavBytes(fmtBody(1, channels, rate, 16), le16Bytes(s));
}

// Encodes `wav` with lame into dir/name; false when lame fails.
inline bool encodeMp3(const TempDir& dir, const std::string& name, const std::vector<uint8_t>& wav,
                      const std::string& lameArgs = "") {
  const std::string in = dir.file(name + ".src.wav");
  writeFile(in, wav);
  return run("lame --quiet " + lameArgs + " '" + in + "' '" + dir.file(name) + "'") == 0;
}

}  // namespace zc::test
