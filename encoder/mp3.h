#pragma once

// The MP3 encoding stage shared by the streaming connection and the recorder:
// programme blocks in, bare MP3 frames out (no Xing/Info frame, no tag).
// At 64 kbit/s and below the programme is first decimated to 22 050 Hz.

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/result.h"

struct lame_global_struct;

namespace zc {

// One encoding stage. Owned and used by exactly one worker thread; two
// stages share nothing.
class mp3Encoder {
 public:
  ~mp3Encoder();
  mp3Encoder(const mp3Encoder&) = delete;
  mp3Encoder& operator=(const mp3Encoder&) = delete;

  // One programme block (interleaved stereo; at half rate the length must be
  // a multiple of 4) → the MP3 bytes the encoder completed for it, possibly
  // none. The view stays valid until the next call on this stage.
  std::span<const uint8_t> Encode(std::span<const int16_t> block);

  // Pushes out what the encoder still holds (its look-ahead and the last,
  // zero-padded frame). Call once, when the stream ends; the stage is spent
  // afterwards. The view stays valid until the next call.
  std::span<const uint8_t> Flush();

  // The validated bitrate and the rate the encoder runs at.
  int Bitrate() const { return bitrate_; }
  int SampleRate() const { return half_ ? 22050 : 44100; }

  // The block last handed to the encoder at half rate (for tests).
  std::span<const int16_t> Decimated() const { return {buf_.data(), lastLen_}; }

 private:
  friend Result<std::unique_ptr<mp3Encoder>> newMP3Encoder(int bitrate);
  mp3Encoder() = default;

  lame_global_struct* enc_ = nullptr;
  int bitrate_ = 128;
  bool half_ = false;
  std::vector<float> taps_;  // 31 low-pass coefficients, half rate only
  std::vector<float> hist_;  // last 30 input frames of the previous block
  std::vector<int16_t> buf_;
  std::vector<float> work_;
  std::vector<uint8_t> out_;
  size_t lastLen_ = 0;
};

// A stage for `bitrate` kbit/s; a bitrate outside the table means 128. Fails
// only when the encoder library cannot be set up.
Result<std::unique_ptr<mp3Encoder>> newMP3Encoder(int bitrate);

// Windowed-sinc (Blackman) low-pass: `count` taps, cut-off as a fraction of
// the input rate, normalised to unity gain at DC.
std::vector<float> lowpassTaps(int count, double cutoff);

}  // namespace zc
