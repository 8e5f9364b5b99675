// Opening and decoding speed of audio files, and duration probing over a
// playlist-sized library. Audio is generated at the first use (the MP3s with
// the lame command) into a temporary folder removed at exit.
//
//   zc_bench --benchmark_filter='OpenAndRead|ProbeDuration' --benchmark_repetitions=5
//
// x_realtime: seconds of audio opened and decoded per second of wall time.
//
// Long files, read ahead as they play:
//
//   zc_bench --benchmark_filter='LongWav|TrackChange' --benchmark_repetitions=5
//
// LongWav_PeakMemory: a 3-hour 44.1 kHz stereo WAV (1.9 GB, written sparse:
// its samples are zeros and take no disk) opened and read to its end.
// peak_rss_growth_MB: the process's peak resident memory over what it held
// before the open (target: 50 MB or less; a file read whole costs its size).
// open_ms: until the first seconds are in and the source is handed out.
//
// TrackChange_ColdCache: the engine plays a 21 s WAV into a 3-hour one on a
// real-time clock (one block every 26 ms, as a sound card asks), both files'
// pages dropped from the page cache first. silent_blocks: blocks at the
// change with no music at all (target: 1, the block whose read finds the
// end). cold_open_ms: what opening the second file cold costs, which a change
// of track waited for before it was opened ahead.

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/sample.h"
#include "engine/engine.h"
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

// ---- Long files ----

constexpr int64_t kLongSeconds = 3 * 3600;

// A 44.1 kHz stereo 16-bit WAV of `seconds`, its first `toneSeconds` a tone
// and the rest a sparse stretch of zeros made by extending the file.
bool writeLongWav(const std::string& path, int64_t seconds, double toneSeconds) {
  const auto dataBytes = static_cast<uint64_t>(seconds) * 176400;
  std::vector<uint8_t> head = test::toneWav(44100, 2, toneSeconds);
  const auto size = static_cast<uint32_t>(dataBytes);
  std::memcpy(head.data() + 40, &size, 4);  // the "data" chunk's size field
  test::writeFile(path, head);
  return ::truncate(path.c_str(), static_cast<off_t>(44 + dataBytes)) == 0;
}

// Drops the file's pages from the page cache (no root needed for clean
// pages): its next read comes from the disk.
void dropFromCache(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  ::fdatasync(fd);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ::close(fd);
}

// "VmRSS" or "VmHWM" of this process, in kB.
long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string key = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Resets VmHWM to the current resident size.
bool resetPeak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  return static_cast<bool>(out.flush());
}

struct LongFiles {
  test::TempDir dir;
  std::string longWav;   // 3 h, 1 s of tone then zeros
  std::string shortWav;  // 21 s of tone
  std::string next;      // 3 h, 60 s of tone then zeros
  std::string error;
  LongFiles() {
    longWav = dir.file("tres-horas.wav");
    shortWav = dir.file("corta.wav");
    next = dir.file("siguiente.wav");
    test::writeFile(shortWav, test::toneWav(44100, 2, 21));
    if (!writeLongWav(longWav, kLongSeconds, 1) || !writeLongWav(next, kLongSeconds, 60)) error = "cannot write";
  }
};

LongFiles& longFiles() {
  static LongFiles f;
  return f;
}

void BM_LongWav_PeakMemory(benchmark::State& state) {
  LongFiles& f = longFiles();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  std::vector<int16_t> block(kBlockSamples);
  double growthMb = 0;
  double openMs = 0;
  for (auto _ : state) {
    if (!resetPeak()) return state.SkipWithError("cannot reset VmHWM");
    const long before = statusKb("VmRSS");
    const auto t0 = std::chrono::steady_clock::now();
    auto src = OpenSource(f.longWav, Pacing::Offline);
    if (!src.ok()) return state.SkipWithError(src.error().text.c_str());
    openMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    int64_t frames = 0;
    for (size_t n; (n = src.value()->Read(block)) > 0;) frames += static_cast<int64_t>(n / 2);
    if (frames != kLongSeconds * kSampleRate) return state.SkipWithError("wrong length");
    growthMb = static_cast<double>(statusKb("VmHWM") - before) / 1024;
  }
  state.counters["peak_rss_growth_MB"] = growthMb;
  state.counters["open_ms"] = openMs;
}
BENCHMARK(BM_LongWav_PeakMemory)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_TrackChange_ColdCache(benchmark::State& state) {
  LongFiles& f = longFiles();
  if (!f.error.empty()) return state.SkipWithError(f.error.c_str());
  double silent = 0;
  double coldOpenMs = 0;
  double slowLogs = 0;
  for (auto _ : state) {
    dropFromCache(f.next);
    const auto t0 = std::chrono::steady_clock::now();
    if (!OpenSource(f.next, Pacing::RealTime).ok()) return state.SkipWithError("cannot open");
    coldOpenMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    dropFromCache(f.next);
    dropFromCache(f.shortWav);

    auto engine = NewEngine();
    std::atomic<int> logs{0};
    engine->Log = [&](const std::string& line) {
      if (line.rfind("Lectura lenta", 0) == 0) ++logs;
    };
    std::vector<int16_t> programme(kBlockSamples);
    engine->Sink = [&](std::span<const int16_t> b) { std::copy(b.begin(), b.end(), programme.begin()); };
    engine->Set([](Engine& e) { e.Speakers = false; });
    engine->AddAt({f.shortWav, f.next}, -1);
    engine->WaitIdle();
    engine->Play(0);
    engine->WaitIdle();

    // On the clock, as a device asks: from the first track's music to 2 s
    // into the second's.
    std::vector<int16_t> block(kBlockSamples);
    const auto period = std::chrono::microseconds(1'000'000LL * kBlockFrames / kSampleRate);
    auto due = std::chrono::steady_clock::now();
    int gap = 0;
    int secondBlocks = 0;
    bool heard = false;
    while (secondBlocks < 2 * kSampleRate / kBlockFrames) {
      std::this_thread::sleep_until(due += period);
      engine->Render(block);
      const bool music = std::any_of(programme.begin(), programme.end(), [](int16_t s) { return s != 0; });
      if (engine->Status().Cur == 1 && music) ++secondBlocks;
      if (music) heard = true;
      if (heard && !music) ++gap;
    }
    silent = gap;
    engine.reset();
    slowLogs = logs;
  }
  state.counters["silent_blocks"] = silent;
  state.counters["cold_open_ms"] = coldOpenMs;
  state.counters["slow_disk_logs"] = slowLogs;
}
BENCHMARK(BM_TrackChange_ColdCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace
}  // namespace zc
