#pragma once

// WAV files: RIFF header parsing and a Source over the sample data. Supported
// layouts: PCM 8, 16 and 24 bits, IEEE float 32 bits, the extensible format
// carrying either; mono or stereo; 1 000 to 768 000 Hz (resampled to
// 44 100 Hz).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "media/source.h"

namespace zc {

// The format of a WAV file, as stored in its "fmt " chunk.
struct wavFmt {
  uint16_t format = 0;  // format code: 1 PCM, 3 IEEE float (extensible: the sub-format's code)
  uint16_t channels = 0;
  uint32_t rate = 0;      // frames per second
  uint16_t bits = 0;      // bits per sample
  uint32_t byteRate = 0;  // bytes per second, as stored in the file (not checked)
};

// What parseWavHeader finds: the format and the sample data, a view into the
// bytes it was given (cut short where the file ends before the chunk does).
struct WavHeader {
  wavFmt fmt;
  std::span<const uint8_t> data;
};

// Walks the RIFF chunks up to the first "data" chunk. Errors: "no es un WAV
// válido", "WAV sin datos de audio", "WAV sin formato", "WAV dañado".
Result<WavHeader> parseWavHeader(std::span<const uint8_t> bytes);

// A Source over a whole WAV file's bytes, which it keeps. Errors: those of
// parseWavHeader, "WAV: solo mono o estéreo" (also for a rate of 0), "WAV:
// formato no soportado (usa PCM 16/24 bits)" (also for a rate outside 1 000 to
// 768 000 Hz). Any thread but the render thread.
Result<std::unique_ptr<Source>> openWav(std::vector<uint8_t> bytes);

}  // namespace zc
