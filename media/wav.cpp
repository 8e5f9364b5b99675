#include "media/wav.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>

#include "common/sample.h"
#include "media/byte_view.h"
#include "media/resampler.h"

namespace zc {

namespace {

constexpr const char* kUnsupported = "WAV: formato no soportado (usa PCM 16/24 bits)";
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 768000;

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

bool isTag(const uint8_t* p, const char (&tag)[5]) { return std::memcmp(p, tag, 4) == 0; }

// One sample layout: its size in bytes and its conversion to 16 bits.
struct Pcm16 {
  static constexpr size_t kBytes = 2;
  static int16_t get(const uint8_t* p) { return static_cast<int16_t>(le16(p)); }
};
struct Pcm24 {
  static constexpr size_t kBytes = 3;
  // The upper two bytes; the lowest is dropped.
  static int16_t get(const uint8_t* p) { return static_cast<int16_t>(le16(p + 1)); }
};
struct Pcm32 {
  static constexpr size_t kBytes = 4;
  // The upper two bytes, as for 24 bits. Also the usual container of 24
  // valid bits in the extensible format, whose samples are left-justified.
  static int16_t get(const uint8_t* p) { return static_cast<int16_t>(le16(p + 2)); }
};
struct Pcm8 {
  static constexpr size_t kBytes = 1;
  static int16_t get(const uint8_t* p) { return static_cast<int16_t>((p[0] - 128) * 256); }
};
struct Float32 {
  static constexpr size_t kBytes = 4;
  // Single precision, saturated, truncated toward zero (NaN gives silence).
  static int16_t get(const uint8_t* p) { return clamp16(std::bit_cast<float>(le32(p)) * 32767.0f); }
};

// The WAV's bytes and the read position; the pcmFunc of a WAV source.
class WavReader {
 public:
  using readFn = size_t (*)(WavReader&, std::span<int16_t>);

  WavReader(std::unique_ptr<ByteView> bytes, const WavData& data, int channels, size_t bytesPerSample, readFn fn)
      : bytes_(std::move(bytes)),
        dataAt_(data.at),
        channels_(channels),
        frameSize_(static_cast<size_t>(channels) * bytesPerSample),
        frameCount_(static_cast<int64_t>(data.size / frameSize_)),
        fn_(fn) {}

  int64_t frameCount() const { return frameCount_; }
  size_t operator()(std::span<int16_t> out) { return fn_(*this, out); }

  // Whole frames while two slots remain: the first channel to the left, the
  // second (or the first again, for mono) to the right. Bytes in memory come
  // in one piece; a file's come a window at a time, and a failed read of it
  // ends the stream there.
  template <class S>
  static size_t readAs(WavReader& r, std::span<int16_t> out) {
    const auto count =
        static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(out.size() / 2), r.frameCount_ - r.next_));
    const size_t second = r.channels_ == 2 ? S::kBytes : 0;
    size_t done = 0;
    while (done < count) {
      const auto got =
          r.bytes_->get(r.dataAt_ + static_cast<uint64_t>(r.next_) * r.frameSize_, (count - done) * r.frameSize_);
      const size_t frames = got.size() / r.frameSize_;
      if (frames == 0) {
        r.frameCount_ = r.next_;
        break;
      }
      const uint8_t* p = got.data();
      for (size_t i = done; i < done + frames; ++i, p += r.frameSize_) {
        out[2 * i] = S::get(p);
        out[2 * i + 1] = S::get(p + second);
      }
      done += frames;
      r.next_ += static_cast<int64_t>(frames);
    }
    return 2 * done;
  }

 private:
  std::unique_ptr<ByteView> bytes_;
  uint64_t dataAt_;
  int channels_;
  size_t frameSize_;
  int64_t frameCount_;
  int64_t next_ = 0;  // the next frame to deliver
  readFn fn_;
};

// How a format's samples are read: the reader and the size of one sample.
struct SampleLayout {
  WavReader::readFn fn;
  size_t bytesPerSample;
};

template <class S>
constexpr SampleLayout layoutOf() {
  return {&WavReader::readAs<S>, S::kBytes};
}

// The checks openWav makes of a format, in the order it makes them.
Result<SampleLayout> chooseLayout(const wavFmt& fmt) {
  if (fmt.channels != 1 && fmt.channels != 2) return Fail("WAV: solo mono o estéreo");
  SampleLayout layout{};
  if (fmt.format == 1 && fmt.bits == 16) {
    layout = layoutOf<Pcm16>();
  } else if (fmt.format == 1 && fmt.bits == 24) {
    layout = layoutOf<Pcm24>();
  } else if (fmt.format == 1 && fmt.bits == 32) {
    layout = layoutOf<Pcm32>();
  } else if (fmt.format == 1 && fmt.bits == 8) {
    layout = layoutOf<Pcm8>();
  } else if (fmt.format == 3 && fmt.bits == 32) {
    layout = layoutOf<Float32>();
  } else {
    return Fail(kUnsupported);
  }
  // No real file is outside these rates. At 1 Hz a 40 KB file would become
  // hours of resampled audio; near 2^32 the frame count rounds to nothing.
  if (fmt.rate < kMinRate || fmt.rate > kMaxRate) {
    return Fail("WAV: frecuencia de muestreo no soportada (" + std::to_string(fmt.rate) + " Hz)");
  }
  return layout;
}

}  // namespace

Result<uint32_t> wavFrameBytes(const wavFmt& fmt) {
  auto layout = chooseLayout(fmt);
  if (!layout) return layout.error();
  return static_cast<uint32_t>(layout->bytesPerSample * fmt.channels);
}

Result<WavLayout> walkWavChunks(ByteView& bytes) {
  const uint64_t len = bytes.size();
  const auto head = bytes.get(0, 12);
  if (head.size() < 12 || !isTag(head.data(), "RIFF") || !isTag(head.data() + 8, "WAVE")) return Fail(kNotWav);

  wavFmt fmt;
  bool haveFmt = false;
  // 64-bit offsets: a chunk size near 2^32 must not wrap around.
  uint64_t at = 12;
  for (;;) {
    if (at >= len || len - at < 8) return Fail(kWavNoAudio);
    const auto chunk = bytes.get(at, 8);
    if (chunk.size() < 8) return Fail(kWavNoAudio);  // a failed read: the caller tells by the view
    uint8_t tag[4];
    std::memcpy(tag, chunk.data(), 4);
    const uint32_t size = le32(chunk.data() + 4);
    const uint64_t bodyAt = at + 8;
    const uint64_t bodySize = std::min<uint64_t>(size, len - bodyAt);
    if (isTag(tag, "data")) {
      if (!haveFmt) return Fail(kWavWithoutFmt);
      return WavLayout{fmt, WavData{bodyAt, bodySize}};
    }
    if (isTag(tag, "fmt ")) {
      const auto body = bytes.get(bodyAt, static_cast<size_t>(std::min<uint64_t>(bodySize, 26)));
      if (bodySize < 16 || body.size() < 16) return Fail("WAV dañado");
      const uint8_t* f = body.data();
      fmt.format = le16(f);
      fmt.channels = le16(f + 2);
      fmt.rate = le32(f + 4);
      fmt.byteRate = le32(f + 8);
      fmt.bits = le16(f + 14);
      // Extensible: the real format code is the start of the sub-format GUID.
      if (fmt.format == 0xFFFE && body.size() >= 26) fmt.format = le16(f + 24);
      haveFmt = true;
    }
    at = bodyAt + size + (size & 1);
  }
}

Result<WavHeader> parseWavHeader(std::span<const uint8_t> bytes) {
  MemoryBytes view(bytes);
  auto walked = walkWavChunks(view);
  if (!walked) return walked.error();
  return WavHeader{walked->fmt, bytes.subspan(static_cast<size_t>(walked->data.at),
                                              static_cast<size_t>(walked->data.size))};
}

Result<std::unique_ptr<Source>> openWav(std::vector<uint8_t> bytes) {
  return openWavView(std::make_unique<MemoryBytes>(std::move(bytes)));
}

Result<std::unique_ptr<Source>> openWavView(std::unique_ptr<ByteView> bytes) {
  auto parsed = walkWavChunks(*bytes);
  if (!parsed) return parsed.error();
  const wavFmt fmt = parsed->fmt;
  auto layout = chooseLayout(fmt);
  if (!layout) return layout.error();
  // A "data" chunk without one whole frame would play nothing at all.
  if (parsed->data.size < layout->bytesPerSample * fmt.channels) return Fail(kWavNoAudio);

  auto reader = std::make_shared<WavReader>(std::move(bytes), parsed->data, fmt.channels, layout->bytesPerSample,
                                            layout->fn);
  const int64_t frameCount = reader->frameCount();
  return sourceAtRate([r = std::move(reader)](std::span<int16_t> out) { return (*r)(out); }, frameCount,
                      fmt.rate);
}

}  // namespace zc
