// The recorder's worker: what one programme block costs to encode into a
// recording file, MP3 at 128 kbit/s against FLAC (level 5), its bytes kept in
// memory so the disk does not count. A block is 26.1 ms of programme; the
// worker has all of that for it.
//
//   zc_bench --benchmark_filter=RecEncode --benchmark_repetitions=5 --benchmark_report_aggregates_only

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "common/sample.h"
#include "record/rec_encoder.h"

namespace zc {
namespace {

class memoryOut final : public RecOutput {
 public:
  bool Append(std::span<const uint8_t> b) override {
    if (pos_ + b.size() > bytes_.size()) bytes_.resize(pos_ + b.size());
    std::copy(b.begin(), b.end(), bytes_.begin() + static_cast<ptrdiff_t>(pos_));
    pos_ += b.size();
    return true;
  }
  bool Seek(uint64_t offset) override {
    pos_ = offset;
    return true;
  }
  uint64_t Tell() const override { return pos_; }
  void Reset() {
    bytes_.clear();
    pos_ = 0;
  }

 private:
  std::vector<uint8_t> bytes_;
  uint64_t pos_ = 0;
};

// Ten seconds of a chord over noise, block by block.
const std::vector<int16_t>& recMaterial() {
  static const std::vector<int16_t> pcm = [] {
    std::vector<int16_t> s(2 * 10 * static_cast<size_t>(kSampleRate) / kBlockSamples * kBlockSamples);
    uint32_t noise = 17;
    for (size_t i = 0; i < s.size(); ++i) {
      const double t = static_cast<double>(i / 2) / kSampleRate;
      noise = noise * 1664525u + 1013904223u;
      s[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * (i % 2 ? 277 : 220) * t) +
                                  (static_cast<double>(noise >> 16) - 32768.0) * 0.1);
    }
    return s;
  }();
  return pcm;
}

void BM_RecEncode(benchmark::State& state) {
  RecordingOptions o;
  o.Format = state.range(0) == 0 ? RecFormat::Mp3 : RecFormat::Flac;
  const auto& pcm = recMaterial();
  const size_t blocks = pcm.size() / kBlockSamples;
  memoryOut out;
  for (auto _ : state) {
    state.PauseTiming();
    out.Reset();
    auto enc = NewRecEncoder(o, 0, false);
    if (!enc || !enc.value()->Begin(out)) state.SkipWithError("no encoder");
    state.ResumeTiming();
    for (size_t b = 0; b < blocks; ++b)
      enc.value()->Encode(std::span<const int16_t>(pcm).subspan(b * kBlockSamples, kBlockSamples), out);
    enc.value()->Finish(out);
  }
  // Per block: the figure to hold against the block's 26.1 ms.
  state.counters["per_block"] = benchmark::Counter(static_cast<double>(state.iterations() * blocks),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RecEncode)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace zc
