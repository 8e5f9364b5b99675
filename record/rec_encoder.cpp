/*
 * Turns interleaved 16-bit stereo into the bytes of an MP3 or FLAC file and hands them to the
 * caller's output. The factory at the end prepares the encoder with its tags but writes nothing;
 * the caller then runs Begin, Encode for each block and Finish, in that order. MP3 bytes come back
 * as return values and are appended here, while FLAC bytes arrive through callbacks that run
 * inside those calls.
 */
#include "record/rec_encoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <cstdio>

#include "encoder/mp3.h"

namespace zc {

namespace {

std::string localTimeText(std::time_t t, const char* format) {
  std::tm tm{};
  ::localtime_r(&t, &tm);
  // Must hold the whole text, or strftime leaves it undefined. The longest one here, the title,
  // takes 30 bytes with its two-byte ó.
  char buf[64];
  std::strftime(buf, sizeof buf, format, &tm);
  return buf;
}

// Four bytes of seven bits, highest first, top bit clear: 300 becomes 0, 0, 2, 44 (2 × 128 + 44).
// n has to stay below 2^28, as higher bits are dropped.
void putSyncsafe(std::vector<uint8_t>& out, uint32_t n) {
  for (int shift = 21; shift >= 0; shift -= 7) out.push_back(static_cast<uint8_t>((n >> shift) & 0x7F));
}

void putTextFrame(std::vector<uint8_t>& out, const char* id, const std::string& text) {
  out.insert(out.end(), id, id + 4);
  // Counts the encoding byte and the text but not the ten bytes of frame header: a 30-byte title
  // is stored as 31 and takes 41.
  putSyncsafe(out, static_cast<uint32_t>(text.size() + 1));
  out.push_back(0);
  out.push_back(0);
  out.push_back(3);  // UTF-8
  out.insert(out.end(), text.begin(), text.end());
}

class mp3RecEncoder final : public RecEncoder {
 public:
  mp3RecEncoder(std::unique_ptr<mp3Encoder> enc, std::vector<uint8_t> tag)
      : enc_(std::move(enc)), tag_(std::move(tag)) {}
  bool Begin(RecOutput& out) override { return tag_.empty() || out.Append(tag_); }
  bool Encode(std::span<const int16_t> samples, RecOutput& out) override {
    return out.Append(enc_->Encode(samples));
  }
  // The encoder still holds the last ~50 ms of the programme.
  bool Finish(RecOutput& out) override { return out.Append(enc_->Flush()); }
  bool NeedsWholeFrames() const override { return false; }
  // The recorder rounds a cut up to this grain: with 2, a split at frame 441 moves to 442.
  size_t Grain() const override { return enc_->SampleRate() == 44100 ? 1 : 2; }
  const char* Extension() const override { return ".mp3"; }

 private:
  std::unique_ptr<mp3Encoder> enc_;
  std::vector<uint8_t> tag_;
};

// libFLAC writes through callbacks: each frame in one write, the header
// first, and at the end it seeks back to the STREAMINFO block to fill in the
// length, the frame sizes and the MD5. A file whose writer dies before that
// keeps the header as it was first written — length 0, "unknown" — which
// decoders take as "read to the end", so every whole frame still plays.
class flacRecEncoder final : public RecEncoder {
 public:
  flacRecEncoder() = default;
  ~flacRecEncoder() override {
    // Deleting a running encoder finishes it: with no output it only fails.
    out_ = nullptr;
    // The encoder goes first: it still holds a pointer to the comments.
    if (enc_ != nullptr) FLAC__stream_encoder_delete(enc_);
    if (comments_ != nullptr) FLAC__metadata_object_delete(comments_);
  }
  // A copy would free both handles twice, and libFLAC keeps this object's address for the
  // callbacks.
  flacRecEncoder(const flacRecEncoder&) = delete;
  flacRecEncoder& operator=(const flacRecEncoder&) = delete;

  Result<void> setUp(const std::string& station, std::time_t start) {
    enc_ = FLAC__stream_encoder_new();
    comments_ = FLAC__metadata_object_new(FLAC__METADATA_TYPE_VORBIS_COMMENT);
    if (enc_ == nullptr || comments_ == nullptr) return Fail("no se pudo preparar el codificador FLAC");
    auto add = [&](const char* name, const std::string& value) {
      FLAC__StreamMetadata_VorbisComment_Entry entry{};
      // Building the entry allocates its text; with copy=false the comments take that text over
      // and free it later.
      return FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, name, value.c_str()) &&
             FLAC__metadata_object_vorbiscomment_append_comment(comments_, entry, /*copy=*/false);
    };
    bool ok = add("TITLE", RecTitle(start)) && add("DATE", RecIsoTime(start));
    if (!station.empty()) ok = ok && add("ARTIST", station) && add("ORGANIZATION", station);
    // libFLAC accepts these settings only before the stream is initialised, so they can't wait
    // until after Begin.
    ok = ok && FLAC__stream_encoder_set_channels(enc_, 2) &&
         FLAC__stream_encoder_set_bits_per_sample(enc_, 16) &&
         FLAC__stream_encoder_set_sample_rate(enc_, 44100) &&
         FLAC__stream_encoder_set_compression_level(enc_, 5) &&
         FLAC__stream_encoder_set_metadata(enc_, &comments_, 1);
    if (!ok) return Fail("no se pudo preparar el codificador FLAC");
    return {};
  }

  bool Begin(RecOutput& out) override {
    // Set first, because init_stream already writes the header through the callback. With seek and
    // tell given, no metadata callback is needed to complete it.
    out_ = &out;
    return FLAC__stream_encoder_init_stream(enc_, &write, &seek, &tell, nullptr, this) ==
           FLAC__STREAM_ENCODER_INIT_STATUS_OK;
  }
  bool Encode(std::span<const int16_t> samples, RecOutput& out) override {
    out_ = &out;
    // libFLAC takes 32-bit values and a count per channel: 2048 samples are 1024 frames. It fills
    // frames of its own size, so a call may write nothing.
    wide_.assign(samples.begin(), samples.end());
    return FLAC__stream_encoder_process_interleaved(enc_, wide_.data(),
                                                    static_cast<uint32_t>(samples.size() / 2));
  }
  bool Finish(RecOutput& out) override {
    out_ = &out;
    const bool ok = FLAC__stream_encoder_finish(enc_);
    // The caller may drop its output after this; with the pointer cleared, a late callback fails
    // instead of using it.
    out_ = nullptr;
    return ok;
  }
  bool NeedsWholeFrames() const override { return true; }
  size_t Grain() const override { return 1; }
  const char* Extension() const override { return ".flac"; }

 private:
  static FLAC__StreamEncoderWriteStatus write(const FLAC__StreamEncoder*, const FLAC__byte buffer[],
                                              size_t bytes, uint32_t, uint32_t, void* self) {
    auto* me = static_cast<flacRecEncoder*>(self);
    // A refused write makes libFLAC fail the call in progress, so Encode or Finish returns false.
    if (me->out_ == nullptr || !me->out_->Append({buffer, bytes}))
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  static FLAC__StreamEncoderSeekStatus seek(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* self) {
    auto* me = static_cast<flacRecEncoder*>(self);
    if (me->out_ == nullptr || !me->out_->Seek(offset)) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus tell(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* self) {
    auto* me = static_cast<flacRecEncoder*>(self);
    if (me->out_ == nullptr) return FLAC__STREAM_ENCODER_TELL_STATUS_ERROR;
    *offset = me->out_->Tell();
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  FLAC__StreamEncoder* enc_ = nullptr;
  FLAC__StreamMetadata* comments_ = nullptr;
  RecOutput* out_ = nullptr;  // during a call only
  std::vector<FLAC__int32> wide_;
};

}  // namespace

std::string RecTitle(std::time_t start) { return localTimeText(start, "Grabación %Y-%m-%d %H:%M:%S"); }

std::string RecIsoTime(std::time_t start) {
  std::string t = localTimeText(start, "%Y-%m-%dT%H:%M:%S%z");  // …+0100
  // Goes in before the last two digits: +0100 becomes +01:00.
  t.insert(t.size() - 2, ":");
  return t;
}

std::vector<uint8_t> RecId3Tag(const std::string& station, std::time_t start) {
  // Collected first because the tag's header states their total size, without its own ten bytes.
  // With no station that is 41 for the title plus 30 for the time, 71.
  std::vector<uint8_t> frames;
  putTextFrame(frames, "TIT2", RecTitle(start));
  if (!station.empty()) putTextFrame(frames, "TPE1", station);
  // ID3v2.4 timestamps carry no offset: the local time, as the name has it.
  putTextFrame(frames, "TDRC", localTimeText(start, "%Y-%m-%dT%H:%M:%S"));
  std::vector<uint8_t> tag = {'I', 'D', '3', 4, 0, 0};
  putSyncsafe(tag, static_cast<uint32_t>(frames.size()));
  tag.insert(tag.end(), frames.begin(), frames.end());
  return tag;
}

Result<std::unique_ptr<RecEncoder>> NewRecEncoder(const RecordingOptions& options, std::time_t start,
                                                  bool tagMp3) {
  if (options.Format == RecFormat::Flac) {
    auto enc = std::make_unique<flacRecEncoder>();
    if (auto ok = enc->setUp(options.Station, start); !ok) return ok.error();
    return std::unique_ptr<RecEncoder>(std::move(enc));
  }
  auto mp3 = newMP3Encoder(options.Bitrate);
  if (!mp3) return mp3.error();
  std::vector<uint8_t> tag;
  // Left empty, the tag makes Begin write nothing, and the file starts with the encoder's own
  // bytes.
  if (tagMp3) tag = RecId3Tag(options.Station, start);
  return std::unique_ptr<RecEncoder>(std::make_unique<mp3RecEncoder>(std::move(mp3.value()), std::move(tag)));
}

}  // namespace zc
