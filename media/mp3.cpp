#include "media/mp3.h"

#include <mpg123.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <span>
#include <string>
#include <utility>

#include "common/sample.h"
#include "media/byte_view.h"
#include "media/resampler.h"

namespace zc {

namespace {

struct DecoderDeleter {
  void operator()(mpg123_handle* h) const { mpg123_delete(h); }
};
using decoderPtr = std::unique_ptr<mpg123_handle, DecoderDeleter>;

// A decoder that gives signed 16-bit stereo at every MPEG rate and prints
// nothing. nullptr when the library cannot make one.
decoderPtr newDecoder() {
  static std::once_flag once;
  // Needed only by library versions before 1.27; harmless after.
  std::call_once(once, [] { mpg123_init(); });
  int err = MPG123_OK;
  decoderPtr h(mpg123_new(nullptr, &err));
  if (!h) return nullptr;
  mpg123_param(h.get(), MPG123_ADD_FLAGS, MPG123_QUIET, 0);
  mpg123_format_none(h.get());
  const long* rates = nullptr;
  size_t count = 0;
  mpg123_rates(&rates, &count);
  for (size_t i = 0; i < count; ++i) mpg123_format(h.get(), rates[i], MPG123_STEREO, MPG123_ENC_SIGNED_16);
  return h;
}

// After the stream has been opened on h: the format (which fails for data
// that is not MPEG audio), then a walk over every frame header so that the
// length is exact rather than guessed from the file size.
std::optional<Mp3Length> measure(mpg123_handle* h) {
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return std::nullopt;
  mpg123_scan(h);  // can only fail for unseekable input; the length is then a guess
  const off_t samples = mpg123_length(h);
  return Mp3Length{std::max<int64_t>(samples, 0), rate};
}

// ---- Damage in the middle ----
//
// libmpg123 looks for the next frame for only 1 KiB past damage and then ends
// the stream, so a file with a damaged stretch in its middle stopped there.
// Its own longer resync is no way out: it costs about 10 µs a byte (6 s for
// 600 KB of zeros), on the render thread while playing. The stretches that
// are not frames are found here instead, at open, by walking the frame
// headers, and cut out of the bytes the decoder gets.

// One MPEG audio frame header, as far as walking from frame to frame needs.
struct FrameHead {
  int version;    // the header's code: 3 MPEG-1, 2 MPEG-2, 0 MPEG-2.5
  int layer;      // the header's code: 3 Layer I, 2 Layer II, 1 Layer III
  int rateIndex;  // the header's code
  size_t length;  // the whole frame, header included
  int samples;    // per channel
  long rate;

  // The fields every frame of one stream shares.
  bool sameStream(const FrameHead& o) const {
    return version == o.version && layer == o.layer && rateIndex == o.rateIndex;
  }
};

// The frame header at `at`, if there is a valid one with a known length
// (free-format frames have none).
std::optional<FrameHead> frameHeadAt(ByteView& b, uint64_t at) {
  const auto got = b.get(at, 4);
  if (got.size() < 4) return std::nullopt;
  const uint8_t* p = got.data();
  if (p[0] != 0xFF || (p[1] & 0xE0) != 0xE0) return std::nullopt;
  const int version = (p[1] >> 3) & 3;
  const int layer = (p[1] >> 1) & 3;
  const int bitrateIndex = p[2] >> 4;
  const int rateIndex = (p[2] >> 2) & 3;
  if (version == 1 || layer == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return std::nullopt;
  // kbit/s by [MPEG-1][Layer I, II, III][index].
  static constexpr uint16_t kKbps[2][3][15] = {
      {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160},
       {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}},
      {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
       {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
       {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320}}};
  static constexpr long kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const int l = 3 - layer;  // 0 Layer I, 1 Layer II, 2 Layer III
  const size_t bitrate = size_t{kKbps[mpeg1 ? 1 : 0][l][bitrateIndex]} * 1000;
  const long rate = kRates[rateIndex] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const size_t pad = (p[2] >> 1) & 1;
  const auto r = static_cast<size_t>(rate);
  FrameHead h{version, layer, rateIndex, 0, 1152, rate};
  if (l == 0) {
    h.length = (12 * bitrate / r + pad) * 4;
    h.samples = 384;
  } else if (l == 2 && !mpeg1) {
    h.length = 72 * bitrate / r + pad;
    h.samples = 576;
  } else {
    h.length = 144 * bitrate / r + pad;
  }
  return h;
}

// A frame of the stream at `at` that another follows (or the data ends
// with): two in a row, so that a sync word inside junk does not pass.
std::optional<FrameHead> frameChainAt(ByteView& b, uint64_t at, const FrameHead& stream) {
  const auto h = frameHeadAt(b, at);
  if (!h || !h->sameStream(stream) || b.size() - at < h->length) return std::nullopt;
  if (b.size() - at == h->length) return h;
  const auto next = frameHeadAt(b, at + h->length);
  if (!next || !next->sameStream(stream)) return std::nullopt;
  return h;
}

// The stretches between frames, to cut out of what the decoder reads, and
// where the first one was, in frames at the stream's rate. No cuts: no
// damage, or no stream found (the decoder then judges the data as it is).
// Whatever follows the last frame (an ID3v1 or APE tag) is kept.
using ByteRange = std::pair<uint64_t, uint64_t>;  // [from, to)
struct JunkCut {
  std::vector<ByteRange> cuts;
  int64_t framesBefore = 0;
  long rate = 0;
};

// The size of an ID3v2 tag at `at` ("ID3", version, flags, a 28-bit size, a
// footer by flag), 0 when there is none.
uint64_t id3v2SizeAt(ByteView& b, uint64_t at) {
  const auto got = b.get(at, 10);
  if (got.size() < 10 || std::memcmp(got.data(), "ID3", 3) != 0) return 0;
  const uint8_t* t = got.data();
  const uint64_t body = uint64_t{t[6] & 0x7Fu} << 21 | uint64_t{t[7] & 0x7Fu} << 14 | uint64_t{t[8] & 0x7Fu} << 7 |
                        uint64_t{t[9] & 0x7Fu};
  return 10 + body + ((t[5] & 0x10) != 0 ? 10 : 0);
}

JunkCut cutJunk(ByteView& b) {
  const uint64_t size = b.size();
  uint64_t at = id3v2SizeAt(b, 0);
  std::optional<FrameHead> stream;
  for (; at + 4 <= size && !stream; ++at) {
    const auto h = frameHeadAt(b, at);
    if (h) stream = frameChainAt(b, at, *h);
  }
  if (!stream) return {};
  --at;

  JunkCut out;
  out.rate = stream->rate;
  while (at < size) {
    const auto h = frameHeadAt(b, at);
    if (h && h->sameStream(*stream) && size - at >= h->length) {
      if (out.cuts.empty()) out.framesBefore += h->samples;
      at += h->length;
      continue;
    }
    // Files joined one after the other keep their tags: not damage.
    if (const uint64_t tag = id3v2SizeAt(b, at); tag > 0 && frameChainAt(b, at + tag, *stream)) {
      at += tag;
      continue;
    }
    uint64_t next = at + 1;
    while (next + 4 <= size && !frameChainAt(b, next, *stream)) ++next;
    if (next + 4 > size) break;  // no frame follows: the end's tags, or junk to keep
    out.cuts.emplace_back(at, next);
    at = next;
  }
  return out;
}

// The file's bytes with the cuts left out, as a POSIX-like stream for the
// decoder: what it reads is exactly the bytes between the cuts, in order.
class CutStream {
 public:
  CutStream(std::unique_ptr<ByteView> bytes, std::vector<ByteRange> cuts)
      : bytes_(std::move(bytes)), cuts_(std::move(cuts)) {
    uint64_t cutBytes = 0;
    for (const auto& [from, to] : cuts_) cutBytes += to - from;
    size_ = bytes_->size() - cutBytes;
  }

  static mpg123_ssize_t read(void* self, void* dst, size_t count) {
    auto& s = *static_cast<CutStream*>(self);
    auto* out = static_cast<uint8_t*>(dst);
    size_t done = 0;
    while (done < count && s.at_ < s.size_) {
      // The file offset of the stream position, and how far it runs uncut.
      uint64_t fileAt = s.at_;
      uint64_t runEnd = s.bytes_->size();
      for (const auto& [from, to] : s.cuts_) {
        if (fileAt < from) {
          runEnd = from;
          break;
        }
        fileAt += to - from;
      }
      const auto want = static_cast<size_t>(std::min<uint64_t>(count - done, runEnd - fileAt));
      const auto got = s.bytes_->get(fileAt, want);
      if (got.empty()) break;
      std::memcpy(out + done, got.data(), got.size());
      done += got.size();
      s.at_ += got.size();
    }
    if (done == 0 && s.bytes_->failed()) return -1;
    return static_cast<mpg123_ssize_t>(done);
  }

  static off_t seek(void* self, off_t offset, int whence) {
    auto& s = *static_cast<CutStream*>(self);
    off_t base = 0;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<off_t>(s.at_); break;
      case SEEK_END: base = static_cast<off_t>(s.size_); break;
      default: errno = EINVAL; return -1;
    }
    // Positions stay far below 2^62: no file is that long.
    if (offset < -base || offset > (off_t{1} << 62)) {
      errno = EINVAL;
      return -1;
    }
    s.at_ = static_cast<uint64_t>(base + offset);
    return static_cast<off_t>(s.at_);
  }

  void rewind() { at_ = 0; }

 private:
  std::unique_ptr<ByteView> bytes_;
  std::vector<ByteRange> cuts_;  // in file order, not overlapping
  uint64_t size_ = 0;            // the stream's length: the file's less the cuts
  uint64_t at_ = 0;
};

// An open file as a stream for the decoder; stdio's buffer keeps the header
// walk from making a system call per frame.
struct FileStream {
  static mpg123_ssize_t read(void* self, void* dst, size_t count) {
    auto* f = static_cast<std::FILE*>(self);
    const size_t n = std::fread(dst, 1, count, f);
    if (n == 0 && std::ferror(f)) return -1;
    return static_cast<mpg123_ssize_t>(n);
  }

  static off_t seek(void* self, off_t offset, int whence) {
    auto* f = static_cast<std::FILE*>(self);
    if (fseeko(f, offset, whence) != 0) return -1;
    return ftello(f);
  }
};

// The decoder over the file's bytes, and the pcmFunc that reads it.
class Mp3Stream {
 public:
  // The scratch buffer is sized at open to the largest read this source makes
  // itself (the resampler's whole window, or a 2304-sample block and more),
  // so that reads on the render thread never grow it.
  Mp3Stream(std::unique_ptr<ByteView> bytes, std::vector<ByteRange> cuts, size_t scratchBytes)
      : in_(std::move(bytes), std::move(cuts)), scratch_(scratchBytes) {}
  Mp3Stream(const Mp3Stream&) = delete;
  Mp3Stream& operator=(const Mp3Stream&) = delete;

  std::optional<Mp3Length> open() {
    decoder_ = newDecoder();
    if (!decoder_ ||
        mpg123_replace_reader_handle(decoder_.get(), &CutStream::read, &CutStream::seek, nullptr) !=
            MPG123_OK ||
        !rewind()) {
      return std::nullopt;
    }
    const std::optional<Mp3Length> length = measure(decoder_.get());
    // Decoding on after the scan's seek back to the start does not give quite
    // what a fresh decoder gives: libmpg123 1.31 then differs by one step here
    // and there in MPEG-2 streams. Start over on the same bytes instead.
    if (!length || !rewind()) return std::nullopt;
    return length;
  }

  // (Re)opens the decoder at the start of the bytes, with the format parsed.
  bool rewind() {
    in_.rewind();
    if (mpg123_open_handle(decoder_.get(), &in_) != MPG123_OK) return false;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    return mpg123_getformat(decoder_.get(), &rate, &channels, &encoding) == MPG123_OK;
  }

  void reserve(size_t scratchBytes) {
    if (scratch_.size() < scratchBytes) scratch_.resize(scratchBytes);
  }

  // The reading thread. Reads until the buffer's whole frames are decoded, or the
  // stream ends or fails; a failure ends the stream for good, unreported
  // (damage between whole frames is not one: it was cut out at open).
  size_t read(std::span<int16_t> out) {
    if (ended_) return 0;
    // Whole frames only: asking for an odd sample count would leave half a
    // frame behind and swap the channels from then on.
    const size_t want = out.size() / 2 * 4;
    if (scratch_.size() < want) scratch_.resize(want);  // only for reads larger than any made so far
    size_t got = 0;
    int idle = 0;
    while (got < want) {
      size_t done = 0;
      const int rc = mpg123_read(decoder_.get(), scratch_.data() + got, want - got, &done);
      got += done;
      // A new format only announces itself; the output stays 16-bit stereo.
      if (rc != MPG123_OK && rc != MPG123_NEW_FORMAT) {
        ended_ = true;
        break;
      }
      // The decoder always makes progress on data it can read; never spin if not.
      idle = done == 0 ? idle + 1 : 0;
      if (idle > 8) {
        ended_ = true;
        break;
      }
    }
    got -= got % 4;
    // libmpg123's 16-bit output is in the host's byte order: a plain copy.
    std::memcpy(out.data(), scratch_.data(), got);
    return got / 2;
  }

 private:
  CutStream in_;  // the decoder reads from here: declared before it, destroyed after it
  decoderPtr decoder_;
  std::vector<uint8_t> scratch_;
  bool ended_ = false;
};

constexpr size_t kScratchBytes = 16 * 1024;

// "MP3 dañado a los 1:05: se salta la parte dañada", the time as m:ss (h:mm:ss
// from an hour on).
std::string damageNotice(int64_t frames, long rate) {
  const int64_t s = frames / rate;
  char at[32];
  if (s >= 3600) {
    std::snprintf(at, sizeof at, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(at, sizeof at, "%lld:%02lld", static_cast<long long>(s / 60),
                  static_cast<long long>(s % 60));
  }
  return std::string("MP3 dañado a los ") + at + ": se salta la parte dañada";
}

}  // namespace

Result<std::unique_ptr<Source>> openMP3(std::vector<uint8_t> bytes) {
  return openMP3View(std::make_unique<MemoryBytes>(std::move(bytes)));
}

Result<std::unique_ptr<Source>> openMP3View(std::unique_ptr<ByteView> bytes) {
  JunkCut cut = cutJunk(*bytes);
  const bool damaged = !cut.cuts.empty();
  auto stream = std::make_shared<Mp3Stream>(std::move(bytes), std::move(cut.cuts), kScratchBytes);
  const std::optional<Mp3Length> length = stream->open();
  if (!length) return Fail(kNotMp3);
  if (length->rate != kSampleRate && length->rate > 0) stream->reserve(kWindowSamples * 2);
  std::unique_ptr<Source> source = sourceAtRate(
      [s = std::move(stream)](std::span<int16_t> out) { return s->read(out); }, length->frames, length->rate);
  if (damaged) source->SetNotice(damageNotice(cut.framesBefore, cut.rate));
  return source;
}

std::optional<Mp3Length> probeMP3(std::FILE* file) {
  decoderPtr decoder = newDecoder();
  if (!decoder) return std::nullopt;
  if (mpg123_replace_reader_handle(decoder.get(), &FileStream::read, &FileStream::seek, nullptr) !=
          MPG123_OK ||
      mpg123_open_handle(decoder.get(), file) != MPG123_OK) {
    return std::nullopt;
  }
  return measure(decoder.get());
}

}  // namespace zc
