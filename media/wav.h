#pragma once

// WAV files: RIFF header parsing and a Source over the sample data. Supported
// layouts: PCM 8, 16, 24 and 32 bits, IEEE float 32 bits, the extensible
// format carrying any of them; mono or stereo; 1 000 to 768 000 Hz (resampled
// to 44 100 Hz).

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"
#include "media/byte_view.h"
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

// Where a "data" chunk's body lies in the file: cut short where the file ends
// before the chunk does.
struct WavData {
  uint64_t at = 0;
  uint64_t size = 0;
};

// What walking the chunks finds: the format and where the samples are.
struct WavLayout {
  wavFmt fmt;
  WavData data;
};

inline constexpr const char* kNotWav = "no es un WAV válido";
inline constexpr const char* kWavWithoutFmt = "WAV sin formato";
inline constexpr const char* kWavNoAudio = "WAV sin datos de audio";

// Walks the RIFF chunks up to the first "data" chunk. Errors: "no es un WAV
// válido", "WAV sin datos de audio", "WAV sin formato", "WAV dañado".
Result<WavHeader> parseWavHeader(std::span<const uint8_t> bytes);

// The same walk over a view of the file, which reads only the chunk headers
// and the "fmt " chunk. When a read of the file fails the walk ends as if the
// data ended there; the view's failed() tells.
Result<WavLayout> walkWavChunks(ByteView& bytes);

// Whether openWav can play a format: the size of one frame in bytes, or the
// error openWav gives for it, "WAV: solo mono o estéreo", "WAV: formato no
// soportado (usa PCM 16/24 bits)" or "WAV: frecuencia de muestreo no
// soportada (N Hz)" (0 Hz too), checked in that order. The playlist's probe
// asks this so that what it lists as playable opens.
Result<uint32_t> wavFrameBytes(const wavFmt& fmt);

// A Source over a whole WAV file's bytes, which it keeps. Errors: those of
// parseWavHeader, those of wavFrameBytes, and "WAV sin datos de audio" for a
// "data" chunk without one whole frame. Any thread but the render thread.
Result<std::unique_ptr<Source>> openWav(std::vector<uint8_t> bytes);

// The same over a view of the file, which it keeps and reads as it plays: a
// failed read ends the stream there. Its reads then do I/O, so it is not for
// the render thread: OpenSource puts it behind the read-ahead.
Result<std::unique_ptr<Source>> openWavView(std::unique_ptr<ByteView> bytes);

}  // namespace zc
