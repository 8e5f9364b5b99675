#include "media/resampler.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "common/sample.h"

namespace zc {

resampler::resampler(pcmFunc input, double inputPerOutput, int64_t totalFrames)
    : in(std::move(input)), ratio(inputPerOutput), frames(totalFrames) {}

int64_t resampler::TotalFrames() const { return frames; }

size_t resampler::Read(std::span<int16_t> out) {
  size_t w = 0;
  while (out.size() - w >= 2) {
    while (!(pos + 1 < static_cast<double>(n))) {
      if (eof) return w;
      fill();
    }
    const auto p = static_cast<int64_t>(pos);
    const double f = pos - static_cast<double>(p);
    const int16_t* a = &buf[static_cast<size_t>(2 * p)];  // frame p, then frame p + 1
    // A convex combination of two 16-bit values: always within the 16-bit
    // range, so the truncating conversion is defined.
    out[w] = static_cast<int16_t>(static_cast<int32_t>(a[2] * f + a[0] * (1 - f)));
    out[w + 1] = static_cast<int16_t>(static_cast<int32_t>(a[3] * f + a[1] * (1 - f)));
    pos += ratio;
    w += 2;
  }
  return w;
}

void resampler::fill() {
  // pos is never negative; with a huge ratio it may lie beyond the window,
  // and then the whole window is dropped.
  const int64_t d = std::min(n, static_cast<int64_t>(pos));
  if (d > 0) {
    std::memmove(buf.data(), buf.data() + 2 * d, static_cast<size_t>(n - d) * 2 * sizeof(int16_t));
    n -= d;
    pos -= static_cast<double>(d);
  }
  // Whenever fill is called the tail holds at least two free frames: pos + 1
  // reached n, so after the drop n is at most 1.
  const auto freeSamples = std::span<int16_t>(buf).subspan(static_cast<size_t>(2 * n));
  const size_t got = std::min(in(freeSamples), freeSamples.size());
  if (got == 0) eof = true;
  n += static_cast<int64_t>(got / 2);
}

simpleSource::simpleSource(pcmFunc readFn, int64_t totalFrames)
    : read(std::move(readFn)), frames(totalFrames) {}

int64_t simpleSource::TotalFrames() const { return frames; }

std::unique_ptr<Source> sourceAtRate(pcmFunc read, int64_t inputFrames, int64_t rate) {
  if (rate == kSampleRate || rate <= 0) return std::make_unique<simpleSource>(std::move(read), inputFrames);
  // inputFrames × 44 100 / rate without overflowing 64 bits.
  const int64_t frames = inputFrames / rate * kSampleRate + inputFrames % rate * kSampleRate / rate;
  const double ratio = static_cast<double>(rate) / kSampleRate;
  return std::make_unique<resampler>(std::move(read), ratio, frames);
}

}  // namespace zc
