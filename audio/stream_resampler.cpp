#include "audio/stream_resampler.h"

#include <algorithm>
#include <cstring>

#include "common/sample.h"

namespace zc {

int bytesPerSample(SampleCoding coding) {
  switch (coding) {
    case SampleCoding::Float32: return 4;
    case SampleCoding::Int16: return 2;
    case SampleCoding::Int24: return 3;
    case SampleCoding::Int24In32: return 4;
    case SampleCoding::Int32: return 4;
  }
  return 4;
}

Result<MixFormat> checkMixFormat(const MixFormat& f) {
  if (f.channels <= 0 || f.rate <= 0) return Fail(kUnsupportedMixFormat);
  return f;
}

namespace {

float readSample(const uint8_t* p, SampleCoding coding) {
  switch (coding) {
    case SampleCoding::Float32: {
      float v;
      std::memcpy(&v, p, sizeof v);
      return v;
    }
    case SampleCoding::Int16: {
      int16_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) / 32768.0f;
    }
    case SampleCoding::Int24: {
      // The three bytes in the upper 24 bits of a 32-bit word, lowest byte
      // zero (little-endian storage: p[0] is the least significant).
      const uint32_t u = (uint32_t{p[0]} << 8) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 24);
      return static_cast<float>(static_cast<int32_t>(u)) / 2147483648.0f;
    }
    case SampleCoding::Int24In32: {
      // The same value moved up by one byte; the top byte (sign extension
      // or padding) falls off.
      uint32_t u;
      std::memcpy(&u, p, sizeof u);
      return static_cast<float>(static_cast<int32_t>(u << 8)) / 2147483648.0f;
    }
    case SampleCoding::Int32: {
      int32_t v;
      std::memcpy(&v, p, sizeof v);
      return static_cast<float>(v) / 2147483648.0f;
    }
  }
  return 0.0f;
}

}  // namespace

void toPairs(const uint8_t* data, size_t frames, const MixFormat& f, float* pairs) {
  if (data == nullptr) {
    std::fill(pairs, pairs + 2 * frames, 0.0f);
    return;
  }
  const size_t bps = static_cast<size_t>(bytesPerSample(f.coding));
  const size_t bpf = bps * static_cast<size_t>(f.channels);
  for (size_t i = 0; i < frames; ++i) {
    const uint8_t* frame = data + i * bpf;
    const float left = readSample(frame, f.coding);
    pairs[2 * i] = left;
    pairs[2 * i + 1] = f.channels > 1 ? readSample(frame + bps, f.coding) : left;
  }
}

streamResampler::streamResampler(int inputRate) : ratio(static_cast<double>(inputRate) / kSampleRate) {
  // Room for a second of the busiest mix rates, so that ordinary packets
  // never grow the lists on the loopback thread.
  pending.reserve(2 * 4096);
  out.reserve(2 * 4096);
}

std::span<const int16_t> streamResampler::Process(std::span<const float> pairs) {
  pending.insert(pending.end(), pairs.begin(), pairs.end());
  out.clear();
  const size_t frames = pending.size() / 2;
  for (;;) {
    const auto p = static_cast<size_t>(pos);
    if (p + 1 >= frames) break;
    const float f = static_cast<float>(pos - static_cast<double>(p));
    for (size_t ch = 0; ch < 2; ++ch) {
      const float a = pending[2 * p + ch];
      const float b = pending[2 * (p + 1) + ch];
      out.push_back(clamp16(((1.0f - f) * a + f * b) * 32767.0f));
    }
    pos += ratio;
  }
  const size_t drop = std::min(frames, static_cast<size_t>(pos));
  pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(2 * drop));
  pos -= static_cast<double>(drop);
  return out;
}

}  // namespace zc
