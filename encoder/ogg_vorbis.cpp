// Ogg Vorbis: libvorbisenc set up as `oggenc -b N` does (a nominal bitrate,
// VBR around it, no bitrate management), pages cut by libogg.

#include <ogg/ogg.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisenc.h>

#include <vector>

#include "common/sample.h"
#include "encoder/ogg.h"

namespace zc {
namespace {

// A page is cut once this much audio waits in libogg (0.1 s): libogg alone
// waits for about 4 KiB, two seconds at 64 kbit/s.
constexpr ogg_int64_t kVorbisPageSpan = kSampleRate / 10;

class VorbisOgg final : public oggEncoder {
 public:
  explicit VorbisOgg(int bitrate) : bitrate_(bitrate) {}
  ~VorbisOgg() override { clearStream(); }
  VorbisOgg(const VorbisOgg&) = delete;
  VorbisOgg& operator=(const VorbisOgg&) = delete;

  // Sets up the first stream; its header pages wait for the first Encode.
  Result<void> Open(const std::string& title) { return startStream(title); }

  std::span<const uint8_t> Encode(std::span<const int16_t> block) override {
    beginCall();
    if (spent_) return {};
    if (chain_) {
      chain_ = false;
      if (inStream_ == 0 && !handedOut_) {
        // Nothing of the first stream has left yet: it simply starts with
        // the new title instead of as an empty stream.
        clearStream();
        out_.clear();
      } else {
        endStream();
      }
      (void)startStream(nextTitle_);
    }
    handedOut_ = true;
    const int frames = static_cast<int>(block.size() / 2);
    if (frames > 0) {
      float** buf = vorbis_analysis_buffer(&vd_, frames);
      for (int i = 0; i < frames; ++i) {
        buf[0][i] = static_cast<float>(block[2 * static_cast<size_t>(i)]) * (1.0f / 32768.0f);
        buf[1][i] = static_cast<float>(block[2 * static_cast<size_t>(i) + 1]) * (1.0f / 32768.0f);
      }
      vorbis_analysis_wrote(&vd_, frames);
      inStream_ += frames;
      drain(false);
    }
    return out_;
  }

  void SetTitle(const std::string& title) override {
    nextTitle_ = title;
    chain_ = true;
  }

  std::span<const uint8_t> Flush() override {
    beginCall();
    if (spent_) return {};
    endStream();
    spent_ = true;
    return out_;
  }

  std::string Format() const override { return "vorbis"; }
  int Bitrate() const override { return bitrate_; }

 private:
  void beginCall() {
    if (handedOut_) out_.clear();
  }

  Result<void> startStream(const std::string& title) {
    vorbis_info_init(&vi_);
    // oggenc -b N without --managed: the managed set-up at the nominal rate,
    // then management switched off, leaving plain VBR aimed at that rate.
    if (vorbis_encode_setup_managed(&vi_, 2, kSampleRate, -1, bitrate_ * 1000L, -1) != 0 ||
        vorbis_encode_ctl(&vi_, OV_ECTL_RATEMANAGE2_SET, nullptr) != 0 || vorbis_encode_setup_init(&vi_) != 0) {
      vorbis_info_clear(&vi_);
      return Error{"No se pudo preparar el codificador Ogg Vorbis.",
                   "vorbisenc no acepta " + std::to_string(bitrate_) + " kbit/s a 44 100 Hz estéreo"};
    }
    vorbis_comment_init(&vc_);
    vorbis_comment_add_tag(&vc_, "ENCODER", kOggEncoderTag);
    const auto tags = oggTags(title);
    if (!tags.artist.empty()) vorbis_comment_add_tag(&vc_, "ARTIST", tags.artist.c_str());
    if (!tags.title.empty()) vorbis_comment_add_tag(&vc_, "TITLE", tags.title.c_str());
    vorbis_analysis_init(&vd_, &vi_);
    vorbis_block_init(&vd_, &vb_);
    serial_ = newOggSerial(serial_);
    ogg_stream_init(&os_, serial_);
    open_ = true;
    inStream_ = 0;
    packetGranule_ = pageGranule_ = 0;

    ogg_packet id, comments, codebooks;
    vorbis_analysis_headerout(&vd_, &vc_, &id, &comments, &codebooks);
    ogg_stream_packetin(&os_, &id);
    ogg_stream_packetin(&os_, &comments);
    ogg_stream_packetin(&os_, &codebooks);
    // The identification header alone on the first page, the others on the
    // next: audio must begin on a page of its own.
    ogg_page page;
    while (ogg_stream_flush(&os_, &page) != 0) append(page);
    return {};
  }

  // What the analysis has finished goes into libogg; pages leave when libogg
  // fills one, or once the audio waiting reaches the page span (`all`: every
  // page, at the end of a stream).
  void drain(bool all) {
    ogg_packet op;
    while (vorbis_analysis_blockout(&vd_, &vb_) == 1) {
      vorbis_analysis(&vb_, nullptr);
      vorbis_bitrate_addblock(&vb_);
      while (vorbis_bitrate_flushpacket(&vd_, &op) == 1) {
        ogg_stream_packetin(&os_, &op);
        packetGranule_ = op.granulepos;
      }
    }
    ogg_page page;
    while (ogg_stream_pageout(&os_, &page) != 0) append(page);
    if (all || packetGranule_ - pageGranule_ >= kVorbisPageSpan) {
      while (ogg_stream_flush(&os_, &page) != 0) append(page);
    }
  }

  // The end of the logical stream: libvorbis marks its last packet
  // end-of-stream with the exact sample count as granule, so a decoder trims
  // the last block's padding and the next chain follows without a gap.
  void endStream() {
    if (!open_) return;
    vorbis_analysis_wrote(&vd_, 0);
    drain(true);
    clearStream();
  }

  void clearStream() {
    if (!open_) return;
    ogg_stream_clear(&os_);
    vorbis_block_clear(&vb_);
    vorbis_dsp_clear(&vd_);
    vorbis_comment_clear(&vc_);
    vorbis_info_clear(&vi_);
    open_ = false;
  }

  void append(const ogg_page& page) {
    out_.insert(out_.end(), page.header, page.header + page.header_len);
    out_.insert(out_.end(), page.body, page.body + page.body_len);
    const ogg_int64_t g = ogg_page_granulepos(&page);
    if (g >= 0) pageGranule_ = g;
  }

  int bitrate_;
  vorbis_info vi_{};
  vorbis_comment vc_{};
  vorbis_dsp_state vd_{};
  vorbis_block vb_{};
  ogg_stream_state os_{};
  bool open_ = false;
  int serial_ = 0;
  int64_t inStream_ = 0;             // frames written into this logical stream
  ogg_int64_t packetGranule_ = 0;    // granule of the last packet into libogg
  ogg_int64_t pageGranule_ = 0;      // granule of the last page out
  bool chain_ = false;
  std::string nextTitle_;
  bool handedOut_ = false;  // out_ has been returned once: the next call starts it afresh
  bool spent_ = false;
  std::vector<uint8_t> out_;
};

}  // namespace

Result<std::unique_ptr<oggEncoder>> newVorbisEncoder(int bitrate, const std::string& title) {
  auto enc = std::make_unique<VorbisOgg>(bitrate);
  if (auto r = enc->Open(title); !r) return r.error();
  return std::unique_ptr<oggEncoder>(std::move(enc));
}

}  // namespace zc
