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

// libmpg123 looks for the next frame header for only 1 KiB past a damaged
// stretch (its default) and then ends the stream: a file with a few damaged
// kilobytes in the middle stopped there. From now on it looks as far as it
// takes, as other decoders do. Set only once the format is known: at the
// start the limit also widens the junk skipped before the first frame, and
// data that is not MPEG audio must still be refused after a short look.
void resyncAsFarAsItTakes(mpg123_handle* h) { mpg123_param(h, MPG123_RESYNC_LIMIT, -1, 0); }

// After the stream has been opened on h: the format (which fails for data
// that is not MPEG audio), then a walk over every frame header so that the
// length is exact rather than guessed from the file size. With `findDamage`
// the headers are walked twice, first without any resync: a walk that then
// stops early has met damage where it stopped.
std::optional<Mp3Length> measure(mpg123_handle* h, bool findDamage) {
  long rate = 0;
  int channels = 0;
  int encoding = 0;
  if (mpg123_getformat(h, &rate, &channels, &encoding) != MPG123_OK) return std::nullopt;
  off_t beforeDamage = -1;
  if (findDamage) {
    mpg123_param(h, MPG123_ADD_FLAGS, MPG123_NO_RESYNC, 0);
    mpg123_scan(h);
    beforeDamage = mpg123_length(h);
    mpg123_param(h, MPG123_REMOVE_FLAGS, MPG123_NO_RESYNC, 0);
  }
  resyncAsFarAsItTakes(h);
  mpg123_scan(h);  // can only fail for unseekable input; the length is then a guess
  const off_t samples = mpg123_length(h);
  Mp3Length length{std::max<int64_t>(samples, 0), rate};
  if (findDamage && beforeDamage >= 0 && beforeDamage < samples) length.damagedAt = beforeDamage;
  return length;
}

// The file's bytes in memory, as a POSIX-like stream for the decoder.
struct MemoryStream {
  std::vector<uint8_t> bytes;
  size_t at = 0;

  static mpg123_ssize_t read(void* self, void* dst, size_t count) {
    auto& s = *static_cast<MemoryStream*>(self);
    const size_t n = s.at < s.bytes.size() ? std::min(count, s.bytes.size() - s.at) : 0;
    if (n > 0) std::memcpy(dst, s.bytes.data() + s.at, n);
    s.at += n;
    return static_cast<mpg123_ssize_t>(n);
  }

  static off_t seek(void* self, off_t offset, int whence) {
    auto& s = *static_cast<MemoryStream*>(self);
    off_t base = 0;
    switch (whence) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<off_t>(s.at); break;
      case SEEK_END: base = static_cast<off_t>(s.bytes.size()); break;
      default: errno = EINVAL; return -1;
    }
    // Positions stay far below 2^62: the bytes are in memory.
    if (offset < -base || offset > (off_t{1} << 62)) {
      errno = EINVAL;
      return -1;
    }
    s.at = static_cast<size_t>(base + offset);
    return static_cast<off_t>(s.at);
  }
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
  Mp3Stream(std::vector<uint8_t> bytes, size_t scratchBytes)
      : mem_{std::move(bytes)}, scratch_(scratchBytes) {}
  Mp3Stream(const Mp3Stream&) = delete;
  Mp3Stream& operator=(const Mp3Stream&) = delete;

  std::optional<Mp3Length> open() {
    decoder_ = newDecoder();
    if (!decoder_ ||
        mpg123_replace_reader_handle(decoder_.get(), &MemoryStream::read, &MemoryStream::seek, nullptr) !=
            MPG123_OK ||
        !rewind()) {
      return std::nullopt;
    }
    const std::optional<Mp3Length> length = measure(decoder_.get(), true);
    // Decoding on after the scan's seek back to the start does not give quite
    // what a fresh decoder gives: libmpg123 1.31 then differs by one step here
    // and there in MPEG-2 streams. Start over on the same bytes instead.
    if (!length || !rewind()) return std::nullopt;
    return length;
  }

  // (Re)opens the decoder at the start of the bytes, with the format parsed.
  bool rewind() {
    mem_.at = 0;
    if (mpg123_open_handle(decoder_.get(), &mem_) != MPG123_OK) return false;
    long rate = 0;
    int channels = 0;
    int encoding = 0;
    return mpg123_getformat(decoder_.get(), &rate, &channels, &encoding) == MPG123_OK;
  }

  void reserve(size_t scratchBytes) {
    if (scratch_.size() < scratchBytes) scratch_.resize(scratchBytes);
  }

  // Render thread. Reads until the buffer's whole frames are decoded, or the
  // stream ends or fails; a failure ends the stream for good, unreported
  // (damage the decoder can get past is not one: it was found at open).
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
      // The decoder always makes progress on in-memory data; never spin if not.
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
  MemoryStream mem_;  // the decoder reads from here: declared before it, destroyed after it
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
    std::snprintf(at, sizeof at, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return std::string("MP3 dañado a los ") + at + ": se salta la parte dañada";
}

}  // namespace

Result<std::unique_ptr<Source>> openMP3(std::vector<uint8_t> bytes) {
  auto stream = std::make_shared<Mp3Stream>(std::move(bytes), kScratchBytes);
  const std::optional<Mp3Length> length = stream->open();
  if (!length) return Fail(kNotMp3);
  if (length->rate != kSampleRate && length->rate > 0) stream->reserve(kWindowSamples * 2);
  std::unique_ptr<Source> source = sourceAtRate(
      [s = std::move(stream)](std::span<int16_t> out) { return s->read(out); }, length->frames, length->rate);
  if (length->damagedAt >= 0 && length->rate > 0) source->SetNotice(damageNotice(length->damagedAt, length->rate));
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
  return measure(decoder.get(), false);
}

}  // namespace zc
