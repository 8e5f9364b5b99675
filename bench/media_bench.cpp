// Opening and decoding speed of audio files, and duration probing over a
// playlist-sized library. Audio is generated at the first use (the MP3s with
// the lame command) into a temporary folder removed at exit.
//
//   zc_bench --benchmark_filter='OpenAndRead|ProbeDuration' --benchmark_repetitions=5
//
// x_realtime: seconds of audio opened and decoded per second of wall time.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/sample.h"
#include "media/source.h"
#include "media/test_audio.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

namespace fs = std::filesystem;

constexpr double kMediaTrackSeconds = 30;
constexpr int kLibraryFiles = 200;

bool haveLame() { return test::run("command -v lame >/dev/null 2>&1") == 0; }

// The generated files, made once per process.
struct Fixtures {
  test::TempDir dir;
  std::string mp3;                   // 30 s, 44.1 kHz stereo, 128 kbit/s
  std::string wav48;                 // 30 s, 48 kHz stereo 16-bit: resampled
  std::vector<std::string> library;  // 200 MP3s of 30 s
  std::string error;

  Fixtures() {
    wav48 = dir.file("tono48.wav");
    test::writeFile(wav48, test::toneWav(48000, 2, kMediaTrackSeconds));
    if (!haveLame()) {
      error = "lame is missing";
      return;
    }
    mp3 = dir.file("tono44.mp3");
    if (!test::encodeMp3(dir, "tono44.mp3", test::toneWav(44100, 2, kMediaTrackSeconds))) error = "lame failed";
    makeLibrary();
  }

  // Four encodes of 30 s (CBR and VBR at 44.1 kHz, MPEG-2 at 22.05 kHz, 48 kHz
  // with an ID3v2 tag), each copied 50 times with its own ID3v1 tag, so that
  // every file differs.
  void makeLibrary() {
    struct Variant {
      const char* name;
      uint32_t rate;
      double hz;
      const char* args;
    };
    const Variant variants[] = {{"cbr44", 44100, 440, "-b 128"},
                                {"vbr44", 44100, 523, "-V 2"},
                                {"cbr22", 22050, 330, "-b 64"},
                                {"id3v48", 48000, 392, "-b 192 --add-id3v2 --tt Prueba --ta Zorzal"}};
    std::vector<std::vector<uint8_t>> encoded;
    for (const Variant& v : variants) {
      if (!test::encodeMp3(dir, v.name, test::toneWav(v.rate, 2, kMediaTrackSeconds, v.hz), v.args)) {
        error = "lame failed";
        return;
      }
      encoded.push_back(test::readFile(dir.file(v.name)));
    }
    fs::create_directory(dir.file("biblioteca"));
    for (int i = 0; i < kLibraryFiles; ++i) {
      std::vector<uint8_t> bytes = encoded[static_cast<size_t>(i) % encoded.size()];
      std::string tag = "TAGPista " + std::to_string(i);
      tag.resize(128, '\0');
      bytes.insert(bytes.end(), tag.begin(), tag.end());
      library.push_back(dir.file("biblioteca/pista" + std::to_string(1000 + i) + ".mp3"));
      test::writeFile(library.back(), bytes);
    }
  }
};

Fixtures& fixtures() {
  static Fixtures f;
  return f;
}

// Opens the file and reads it to the end in render blocks, as the engine does.
void openAndRead(benchmark::State& state, const std::string& path) {
  std::vector<int16_t> block(kBlockSamples);
  int64_t frames = 0;
  for (auto _ : state) {
    auto src = OpenSource(path);
    if (!src.ok()) {
      state.SkipWithError(src.error().text.c_str());
      return;
    }
    frames = 0;
    for (size_t n; (n = src.value()->Read(block)) > 0;) frames += static_cast<int64_t>(n / 2);
    benchmark::DoNotOptimize(block.data());
  }
  state.counters["x_realtime"] = benchmark::Counter(static_cast<double>(frames) / kSampleRate,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OpenAndRead_Mp3_44k(benchmark::State& state) {
  Fixtures& f = fixtures();
  if (f.mp3.empty() || !f.error.empty()) return state.SkipWithError(f.error.c_str());
  openAndRead(state, f.mp3);
}
BENCHMARK(BM_OpenAndRead_Mp3_44k)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenAndRead_Wav_48k(benchmark::State& state) { openAndRead(state, fixtures().wav48); }
BENCHMARK(BM_OpenAndRead_Wav_48k)->Unit(benchmark::kMillisecond)->UseRealTime();

// Every file of the library probed in turn, in this process.
void BM_ProbeDuration_Library(benchmark::State& state) {
  Fixtures& f = fixtures();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  for (auto _ : state) {
    for (const std::string& path : f.library) {
      const int64_t ns = ProbeDuration(path);
      if (ns < 29'000'000'000 || ns > 31'000'000'000) return state.SkipWithError("unexpected duration");
      benchmark::DoNotOptimize(ns);
    }
  }
  state.counters["files_per_s"] = benchmark::Counter(static_cast<double>(f.library.size()),
                                                     benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_ProbeDuration_Library)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProbeDuration_Wav(benchmark::State& state) {
  const std::string& path = fixtures().wav48;
  for (auto _ : state) benchmark::DoNotOptimize(ProbeDuration(path));
}
BENCHMARK(BM_ProbeDuration_Wav)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
}  // namespace zc
