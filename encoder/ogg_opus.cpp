// Ogg Opus: libopusenc in pull mode (it encodes, muxes, writes the pre-skip
// and the granules, trims the last packet of a stream), fed at 48 kHz: Opus
// has no 44.1 kHz mode, so the programme goes through soxr first.

#include <opus/opusenc.h>
#include <soxr.h>

#include <vector>

#include "common/sample.h"
#include "encoder/ogg.h"

namespace zc {
namespace {

constexpr int kOpusRate = 48000;
// libopusenc holds packets for up to a second before it cuts a page, and
// looks ahead up to two seconds for its own decisions (frame sizes, where a
// chain ends). 0.1 s of each keeps what leaves within the 0.3 s the listener
// may hear late; a page every 0.1 s costs about 2 kbit/s of headers.
constexpr int kOpusMuxingDelay = kOpusRate / 10;
constexpr int kOpusDecisionDelay = kOpusRate / 10;

struct CommentsDeleter {
  void operator()(OggOpusComments* c) const { ope_comments_destroy(c); }
};
using OpusComments = std::unique_ptr<OggOpusComments, CommentsDeleter>;

OpusComments opusComments(const std::string& title) {
  OpusComments c(ope_comments_create());
  if (!c) return c;
  ope_comments_add(c.get(), "ENCODER", kOggEncoderTag);
  const auto tags = oggTags(title);
  if (!tags.artist.empty()) ope_comments_add(c.get(), "ARTIST", tags.artist.c_str());
  if (!tags.title.empty()) ope_comments_add(c.get(), "TITLE", tags.title.c_str());
  return c;
}

class OpusOgg final : public oggEncoder {
 public:
  explicit OpusOgg(int bitrate) : bitrate_(bitrate) {}
  ~OpusOgg() override {
    if (enc_ != nullptr) ope_encoder_destroy(enc_);
    if (soxr_ != nullptr) soxr_delete(soxr_);
  }
  OpusOgg(const OpusOgg&) = delete;
  OpusOgg& operator=(const OpusOgg&) = delete;

  Result<void> Open(const std::string& title) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_error_t serr = nullptr;
    soxr_ = soxr_create(kSampleRate, kOpusRate, 2, &serr, &io, &q, nullptr);
    if (soxr_ == nullptr || serr != nullptr)
      return Error{"No se pudo preparar el codificador Ogg Opus.", std::string("soxr: ") + soxr_strerror(serr)};
    return startStream(title);
  }

  std::span<const uint8_t> Encode(std::span<const int16_t> block) override {
    beginCall();
    if (spent_) return {};
    if (chain_) {
      chain_ = false;
      if (written_ == 0) {
        // No audio yet, so nothing has left: the first stream simply starts
        // with the new title (libopusenc cannot chain a stream that holds no
        // audio).
        ope_encoder_destroy(enc_);
        enc_ = nullptr;
        if (!startStream(nextTitle_)) {
          spent_ = true;
          return {};
        }
      } else if (!chainNow()) {
        spent_ = true;
        return out_;
      }
    }
    handedOut_ = true;
    const size_t frames = block.size() / 2;
    // soxr gives out what its filter has completed: about as many frames as
    // came in at the new rate, a few dozen more or fewer from call to call.
    const size_t room = frames * kOpusRate / kSampleRate + 64;
    if (resampled_.size() < 2 * room) resampled_.resize(2 * room);
    size_t used = 0;
    while (used < frames) {
      size_t idone = 0, odone = 0;
      soxr_process(soxr_, block.data() + 2 * used, frames - used, &idone, resampled_.data(), room, &odone);
      used += idone;
      write(odone);
      if (idone == 0 && odone == 0) break;  // soxr refused: nothing more to hand it
    }
    if (written_ > 0) pages(false);  // libopusenc crashes when asked for pages before any audio
    return out_;
  }

  void SetTitle(const std::string& title) override {
    nextTitle_ = title;
    chain_ = true;
  }

  std::span<const uint8_t> Flush() override {
    beginCall();
    if (spent_) return {};
    spent_ = true;
    // The resampler's tail (its filter's last half), then libopusenc's: the
    // last packet's granule trims the padding of the last frame.
    const size_t room = 4096;
    if (resampled_.size() < 2 * room) resampled_.resize(2 * room);
    for (;;) {
      size_t odone = 0;
      soxr_process(soxr_, nullptr, 0, nullptr, resampled_.data(), room, &odone);
      if (odone == 0) break;
      write(odone);
    }
    if (written_ == 0) return out_;  // an encoder that never had audio sends nothing
    ope_encoder_drain(enc_);
    pages(true);
    return out_;
  }

  std::string Format() const override { return "opus"; }
  int Bitrate() const override { return bitrate_; }

 private:
  void beginCall() {
    if (handedOut_) out_.clear();
  }

  void write(size_t frames) {
    if (frames == 0) return;
    ope_encoder_write_float(enc_, resampled_.data(), static_cast<int>(frames));
    written_ += static_cast<int64_t>(frames);
  }

  // A new logical stream for every title. libopusenc's own chaining
  // (ope_encoder_chain_current) breaks the pages in pull mode (0.2.1: the new
  // stream's header page comes out empty and before the old stream's end),
  // so the old encoder is drained and a new one starts where it ended. The
  // resampler runs on untouched, and both streams are exact to the sample:
  // the old one's last granule trims its padding, the new one's pre-skip
  // covers its encoder's start.
  bool chainNow() {
    ope_encoder_drain(enc_);
    pages(true);
    ope_encoder_destroy(enc_);
    enc_ = nullptr;
    written_ = 0;
    return startStream(nextTitle_).ok();
  }

  Result<void> startStream(const std::string& title) {
    auto failed = [](std::string detail) {
      return Error{"No se pudo preparar el codificador Ogg Opus.", std::move(detail)};
    };
    auto comments = opusComments(title);
    if (!comments) return failed("libopusenc: sin memoria para los comentarios");
    int err = OPE_OK;
    enc_ = ope_encoder_create_pull(comments.get(), kOpusRate, 2, 0, &err);
    if (enc_ == nullptr || err != OPE_OK) return failed(std::string("libopusenc: ") + ope_strerror(err));
    serial_ = newOggSerial(serial_);
    // Complexity 10 as opusenc uses; DTX off: in silence Opus would
    // otherwise send almost nothing, and pages must keep coming.
    const int checks[] = {
        ope_encoder_ctl(enc_, OPUS_SET_BITRATE(bitrate_ * 1000)),
        ope_encoder_ctl(enc_, OPUS_SET_VBR(1)),
        ope_encoder_ctl(enc_, OPUS_SET_COMPLEXITY(10)),
        ope_encoder_ctl(enc_, OPUS_SET_DTX(0)),
        ope_encoder_ctl(enc_, OPE_SET_MUXING_DELAY(kOpusMuxingDelay)),
        ope_encoder_ctl(enc_, OPE_SET_DECISION_DELAY(kOpusDecisionDelay)),
        ope_encoder_ctl(enc_, OPE_SET_SERIALNO(serial_)),
    };
    for (const int c : checks)
      if (c != OPE_OK) return failed(std::string("libopusenc: ") + ope_strerror(c));
    return {};
  }

  void pages(bool flush) {
    unsigned char* page = nullptr;
    opus_int32 len = 0;
    while (ope_encoder_get_page(enc_, &page, &len, flush ? 1 : 0) == 1) out_.insert(out_.end(), page, page + len);
  }

  int bitrate_;
  OggOpusEnc* enc_ = nullptr;
  soxr_t soxr_ = nullptr;
  int serial_ = 0;
  int64_t written_ = 0;  // 48 kHz frames handed to libopusenc
  bool chain_ = false;
  std::string nextTitle_;
  bool handedOut_ = false;
  bool spent_ = false;
  std::vector<float> resampled_;
  std::vector<uint8_t> out_;
};

}  // namespace

Result<std::unique_ptr<oggEncoder>> newOpusEncoder(int bitrate, const std::string& title) {
  auto enc = std::make_unique<OpusOgg>(bitrate);
  if (auto r = enc->Open(title); !r) return r.error();
  return std::unique_ptr<oggEncoder>(std::move(enc));
}

}  // namespace zc
