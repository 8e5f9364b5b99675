#include "encoder/ogg.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <map>

#include "common/sample.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"

namespace zc {
namespace {

using test::ToneBlocks;

std::unique_ptr<oggEncoder> oggEnc(const std::string& format, int bitrate, const std::string& title = "") {
  auto e = newOggEncoder(format, bitrate, title);
  EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error().text + " " + e.error().detail);
  return e.ok() ? std::move(e.value()) : nullptr;
}

void append(std::vector<uint8_t>& to, std::span<const uint8_t> bytes) { to.insert(to.end(), bytes.begin(), bytes.end()); }

// One Ogg page as a reader sees it, and the packets completed on it.
struct OggPage {
  uint8_t flags = 0;  // 2: beginning of stream, 4: end of stream
  int64_t granule = -1;
  uint32_t serial = 0;
  size_t size = 0;
};

// Walks pages from the first byte; each logical stream's packets are put
// together across pages. Fails the test on anything but back-to-back pages.
struct OggWalk {
  std::vector<OggPage> pages;
  std::map<uint32_t, std::vector<std::string>> packets;  // by serial
  std::vector<uint32_t> serials;                         // in order of appearance

  explicit OggWalk(const std::vector<uint8_t>& b) { feed(b); }
  OggWalk() = default;

  void feed(const std::vector<uint8_t>& b) { feed(std::span<const uint8_t>(b)); }
  void feed(std::span<const uint8_t> b) {
    size_t pos = 0;
    while (pos < b.size()) {
      ASSERT_GE(b.size() - pos, 27u);
      ASSERT_EQ(std::memcmp(&b[pos], "OggS", 4), 0) << "at " << pos;
      OggPage p;
      p.flags = b[pos + 5];
      std::memcpy(&p.granule, &b[pos + 6], 8);
      std::memcpy(&p.serial, &b[pos + 14], 4);
      const size_t nseg = b[pos + 26];
      ASSERT_GE(b.size() - pos, 27 + nseg);
      size_t body = 0;
      for (size_t i = 0; i < nseg; ++i) body += b[pos + 27 + i];
      p.size = 27 + nseg + body;
      ASSERT_GE(b.size() - pos, p.size);
      if (p.flags & 2) serials.push_back(p.serial);
      auto& list = packets[p.serial];
      auto& partial = partial_[p.serial];
      size_t at = pos + 27 + nseg;
      for (size_t i = 0; i < nseg; ++i) {
        const size_t len = b[pos + 27 + i];
        partial.append(reinterpret_cast<const char*>(&b[at]), len);
        at += len;
        if (len < 255) list.push_back(std::move(partial)), partial.clear();
      }
      pages.push_back(p);
      pos += p.size;
    }
  }

  // The comments (TAG=value) of a stream's comment header: Vorbis's has a
  // 7-byte type and a framing bit after, Opus's an 8-byte "OpusTags".
  std::vector<std::string> comments(uint32_t serial) const {
    const auto& pk = packets.at(serial);
    if (pk.size() < 2) return {};
    const std::string& c = pk[1];
    size_t at = c.starts_with("OpusTags") ? 8 : 7;
    bool bad = false;
    auto u32 = [&](size_t i) {
      uint32_t v = 0;
      if (i + 4 > c.size()) bad = true;
      else std::memcpy(&v, c.data() + i, 4);
      return v;
    };
    at += 4 + u32(at);  // vendor
    const uint32_t n = u32(at);
    at += 4;
    std::vector<std::string> out;
    for (uint32_t i = 0; i < n && !bad; ++i) {
      const uint32_t len = u32(at);
      if (bad || at + 4 + len > c.size()) break;
      out.push_back(c.substr(at + 4, len));
      at += 4 + len;
    }
    if (bad || out.size() != n) ADD_FAILURE() << "a broken comment header: " << c.substr(0, 16);
    return out;
  }

  // Opus's pre-skip (48 kHz samples) from the OpusHead; 0 for Vorbis.
  int preSkip(uint32_t serial) const {
    const std::string& h = packets.at(serial).at(0);
    if (!h.starts_with("OpusHead")) return 0;
    return static_cast<uint8_t>(h[10]) | static_cast<uint8_t>(h[11]) << 8;
  }

 private:
  std::map<uint32_t, std::string> partial_;
};

// Programme-like material: a tone over a little noise, different on each
// channel, so the encoder has real work to do.
std::vector<int16_t> musicBlock(int64_t& n, uint32_t& noise) {
  std::vector<int16_t> b(kBlockSamples);
  for (int i = 0; i < kBlockFrames; ++i, ++n) {
    const double t = static_cast<double>(n) / kSampleRate;
    noise = noise * 1664525u + 1013904223u;
    const double hiss = (static_cast<double>(noise >> 16) - 32768.0) * 0.05;
    b[2 * i] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 440 * t) + hiss);
    b[2 * i + 1] = static_cast<int16_t>(9000 * std::sin(2 * M_PI * 660 * t) + hiss);
  }
  return b;
}

std::vector<int16_t> readRaw(const std::string& path) {
  const auto raw = test::readFile(path);
  std::vector<int16_t> pcm(raw.size() / 2);
  std::memcpy(pcm.data(), raw.data(), pcm.size() * 2);
  return pcm;
}

// `command` with IN and OUT replaced decodes dir/in.ogg to raw 16-bit stereo
// at 44 100 Hz in dir/out.raw; whatever it says on stderr fails the test.
std::vector<int16_t> decode(const test::TempDir& dir, const std::vector<uint8_t>& ogg, std::string command) {
  test::writeFile(dir.file("in.ogg"), ogg);
  command.replace(command.find("IN"), 2, test::shellQuote(dir.file("in.ogg")));
  command.replace(command.find("OUT"), 3, test::shellQuote(dir.file("out.raw")));
  EXPECT_EQ(test::run(command + " 2>" + test::shellQuote(dir.file("said.txt"))), 0) << command;
  const auto bytes = test::readFile(dir.file("said.txt"));
  std::string said(bytes.begin(), bytes.end());
  // ffmpeg's muxer complains of its own demuxer's time stamps where a chain
  // begins (the same untrimmed start as below): not a fault of the stream.
  for (size_t at; (at = said.find("non monotonically increasing dts")) != std::string::npos;) {
    const size_t begin = said.rfind('\n', at), end = said.find('\n', at);
    said.erase(begin == std::string::npos ? 0 : begin, end == std::string::npos ? std::string::npos : end - begin);
  }
  while (!said.empty() && std::isspace(static_cast<unsigned char>(said.back()))) said.pop_back();
  EXPECT_TRUE(said.empty()) << command << ": " << said;
  return readRaw(dir.file("out.raw"));
}

const char* const kFfmpeg = "ffmpeg -v error -y -i IN -f s16le -acodec pcm_s16le -ac 2 -ar 44100 OUT";

double rmsOf(const std::vector<int16_t>& s) {
  double sum = 0;
  for (size_t i = 0; i < s.size(); i += 2) sum += double(s[i]) * s[i];
  return std::sqrt(sum / double(std::max<size_t>(1, s.size() / 2)));
}

// How far the left channel of `out`, read `lag` frames later, is from `in`
// over frames [from, to) of `in`, in dB below the input's energy there.
double residualDb(const std::vector<int16_t>& in, const std::vector<int16_t>& out, long lag, long from, long to) {
  double err = 0, ref = 0;
  for (long i = from; i < to; ++i) {
    const long j = i + lag;
    if (j < 0 || 2 * static_cast<size_t>(j) >= out.size() || 2 * static_cast<size_t>(i) >= in.size()) continue;
    const double x = in[2 * static_cast<size_t>(i)], y = out[2 * static_cast<size_t>(j)];
    err += (x - y) * (x - y);
    ref += x * x;
  }
  return 10 * std::log10((err + 1e-9) / (ref + 1e-9));
}

// The lag within [around - range, around + range] at which `out` best
// matches `in` over 50 ms from `at`.
long bestLag(const std::vector<int16_t>& in, const std::vector<int16_t>& out, long at, long around, long range) {
  long lag = around;
  double best = 1e9;
  for (long l = around - range; l <= around + range; ++l) {
    const double r = residualDb(in, out, l, at, at + kSampleRate / 20);
    if (r < best) best = r, lag = l;
  }
  return lag;
}

struct CodecCase {
  const char* format;
  int bitrate;
  const char* checker;    // the stream checker of the codec's tools
  const char* reference;  // the codec's own decoder, which follows chains to the sample
  int rate;               // the rate it decodes at (Opus natively at 48 kHz: opusdec's
                          // own resampler starts afresh at each chain, roughly)
};
const CodecCase kCodecs[] = {
    {"vorbis", 128, "ogginfo", "oggdec -Q -R -o OUT IN", kSampleRate},
    {"opus", 96, "opusinfo", "opusdec --quiet --rate 48000 --force-stereo IN OUT", 48000},
};

// Every 10 ms of frames [from, to) within -20 dB of the input at `lag`: a
// tone through Vorbis 128 or Opus 96 comes back near -30 dB; a one-sample
// shift of 1 kHz alone is -17 dB, a gap, a doubled stretch or a click far
// worse.
void expectFollows(const std::vector<int16_t>& in, const std::vector<int16_t>& out, long lag, long from, long to,
                   int rate = kSampleRate) {
  const long window = rate / 100;
  for (long w = from; w + window <= to; w += window)
    ASSERT_LT(residualDb(in, out, lag, w, w + window), -20.0) << "at " << double(w) / rate << " s, lag " << lag;
}

// `frames` of the test tone at `rate`, as ToneBlocks makes it at 44 100 Hz.
std::vector<int16_t> toneAt(int rate, long frames, double hz = 1000, double amp = 12000) {
  std::vector<int16_t> s(2 * static_cast<size_t>(frames));
  for (long i = 0; i < frames; ++i)
    s[2 * static_cast<size_t>(i)] = s[2 * static_cast<size_t>(i) + 1] =
        static_cast<int16_t>(amp * std::sin(2 * M_PI * hz * static_cast<double>(i) / rate));
  return s;
}

// A 1 kHz tone through three title changes. The codec's checker finds
// nothing wrong with pages or granules; its own decoder gives back the tone
// whole: the input's length, one lag throughout (no gap, no click at a
// chain); ffmpeg decodes the whole chain too, at the tone's level and pitch.
TEST(OggEncoder, ChainedToneDecodesWhole) {
  for (const char* tool : {"ffmpeg", "ogginfo", "opusinfo", "oggdec", "opusdec"})
    if (!test::haveTool(tool)) return;
  test::TempDir dir;
  const std::vector<std::string> titles = {"Primera - Uno", "Segunda - Dos", "Tercera - Tres", "Cuarta - Cuatro"};
  constexpr int kBlocks = 200;  // 5.2 s; a new title every 50 blocks
  for (const auto& c : kCodecs) {
    SCOPED_TRACE(c.format);
    auto enc = oggEnc(c.format, c.bitrate, titles[0]);
    ASSERT_TRUE(enc);
    ToneBlocks tone(1000, 12000);
    std::vector<uint8_t> ogg;
    std::vector<int16_t> input;
    for (int i = 0; i < kBlocks; ++i) {
      if (i > 0 && i % 50 == 0) enc->SetTitle(titles[static_cast<size_t>(i / 50)]);
      const auto& b = tone.Next();
      input.insert(input.end(), b.begin(), b.end());
      append(ogg, enc->Encode(b));
    }
    append(ogg, enc->Flush());
    const long inFrames = static_cast<long>(input.size() / 2);

    // Four logical streams, each begun and ended, each with its title.
    OggWalk walk(ogg);
    ASSERT_EQ(walk.serials.size(), 4u);
    for (size_t s = 0; s < 4; ++s) {
      const auto comments = walk.comments(walk.serials[s]);
      const auto tags = oggTags(titles[s]);
      EXPECT_NE(std::find(comments.begin(), comments.end(), "ARTIST=" + tags.artist), comments.end()) << s;
      EXPECT_NE(std::find(comments.begin(), comments.end(), "TITLE=" + tags.title), comments.end()) << s;
    }
    int ends = 0;
    for (const auto& p : walk.pages) ends += (p.flags & 4) ? 1 : 0;
    EXPECT_EQ(ends, 4);
    EXPECT_TRUE(walk.pages.back().flags & 4);

    // The codec's checker: no warning or error about anything.
    test::writeFile(dir.file("chain.ogg"), ogg);
    const std::string report = dir.file("report.txt");
    EXPECT_EQ(test::run(std::string(c.checker) + " '" + dir.file("chain.ogg") + "' >'" + report + "' 2>&1"), 0);
    const auto text = test::readFile(report);
    const std::string said(text.begin(), text.end());
    EXPECT_EQ(said.find("arning"), std::string::npos) << said;
    EXPECT_EQ(said.find("rror"), std::string::npos) << said;

    // The codec's own decoder follows the granules: the input's length to
    // the sample (at 48 kHz: the resampled length, rounded), and the tone at
    // one lag from end to end, right through every chain.
    const auto pcm = decode(dir, ogg, c.reference);
    const long frames = static_cast<long>(pcm.size() / 2);
    const long expected = (inFrames * c.rate + kSampleRate / 2) / kSampleRate;
    EXPECT_LE(std::labs(frames - expected), 1) << frames << " vs " << expected;
    const auto ref = toneAt(c.rate, expected);
    // (A pure tone: the lag is known only up to whole periods; the length
    // above pins the timing.)
    const long lag = bestLag(ref, pcm, 4410, 0, 200);
    expectFollows(ref, pcm, lag, c.rate / 100, std::min(frames, expected) - std::labs(lag) - c.rate / 100, c.rate);

    // ffmpeg (5.1) decodes every chain but trims only the first one's
    // start: at each later chain it plays the first Vorbis block's fade-in
    // (128 samples) or drops about one Opus frame, where the codecs' own
    // decoders above follow the granules to the sample. The whole must
    // still come out, within a frame per chain, at the tone's level and pitch.
    const auto viaFfmpeg = decode(dir, ogg, kFfmpeg);
    EXPECT_LE(std::labs(static_cast<long>(viaFfmpeg.size() / 2) - inFrames), 4 * 882);
    EXPECT_NEAR(20 * std::log10(rmsOf(viaFfmpeg) / rmsOf(input)), 0.0, 0.5);
    EXPECT_NEAR(test::pitchBetween(viaFfmpeg, 0, 0, viaFfmpeg.size() / 2), 1000.0, 1.0);
  }
}

// After every block the pages out carry all but at most 0.3 s of the audio
// in; in digital silence a page still leaves at least every 0.5 s.
TEST(OggEncoder, PagesLeaveEarlyEvenInSilence) {
  const std::pair<const char*, int> cases[] = {{"vorbis", 64}, {"vorbis", 128}, {"vorbis", 320},
                                               {"opus", 32},   {"opus", 96},    {"opus", 256}};
  for (const auto& [format, kbps] : cases) {
    SCOPED_TRACE(std::string(format) + " " + std::to_string(kbps));
    auto enc = oggEnc(format, kbps, "A - B");
    ASSERT_TRUE(enc);
    const bool opus = std::string(format) == "opus";
    OggWalk walk;
    int64_t n = 0;
    uint32_t noise = 1;
    const std::vector<int16_t> silence(kBlockSamples, 0);
    double lastPageAt = 0;  // seconds of audio in when the last page with a granule left
    double worstGap = 0, worstLag = 0;
    for (int i = 0; i < 400; ++i) {  // 5.2 s of programme, then 5.2 s of silence
      const auto block = i < 200 ? musicBlock(n, noise) : silence;
      const size_t before = walk.pages.size();
      walk.feed(enc->Encode(block));
      const double in = double(i + 1) * kBlockFrames / kSampleRate;
      if (walk.serials.empty()) continue;
      const int preSkip = walk.preSkip(walk.serials[0]);
      int64_t granule = -1;
      for (const auto& p : walk.pages)
        if (p.granule > 0) granule = p.granule;
      const double out = granule < 0 ? 0 : opus ? double(granule - preSkip) / 48000 : double(granule) / kSampleRate;
      worstLag = std::max(worstLag, in - out);
      bool newPage = false;
      for (size_t p = before; p < walk.pages.size(); ++p) newPage |= walk.pages[p].granule > 0;
      if (newPage) {
        worstGap = std::max(worstGap, in - lastPageAt);
        lastPageAt = in;
      }
    }
    worstGap = std::max(worstGap, 400.0 * kBlockFrames / kSampleRate - lastPageAt);
    EXPECT_LE(worstLag, 0.3);
    EXPECT_LE(worstGap, 0.5);
  }
}

TEST(OggEncoder, TitleBecomesArtistAndTitle) {
  struct Case {
    const char* title;
    const char* artist;
    const char* name;
  };
  const Case cases[] = {
      {"Artista - Título", "Artista", "Título"},
      {"Los Ñandúes - Canción - versión en vivo", "Los Ñandúes", "Canción - versión en vivo"},
      {"Sin guion", "", "Sin guion"},
      {"Guion-pegado", "", "Guion-pegado"},
      {"🎸 Rock - Éxito 🎶", "🎸 Rock", "Éxito 🎶"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const auto tags = oggTags(c.title);
    EXPECT_EQ(tags.artist, c.artist);
    EXPECT_EQ(tags.title, c.name);
    // And both codecs put exactly those bytes in their comments.
    for (const char* format : {"vorbis", "opus"}) {
      auto enc = oggEnc(format, 0, c.title);
      ASSERT_TRUE(enc);
      ToneBlocks tone(440);
      std::vector<uint8_t> ogg;
      append(ogg, enc->Encode(tone.Next()));
      append(ogg, enc->Flush());
      OggWalk walk(ogg);
      ASSERT_EQ(walk.serials.size(), 1u);
      auto comments = walk.comments(walk.serials[0]);
      std::erase_if(comments, [](const std::string& s) { return s.starts_with("ENCODER="); });
      std::vector<std::string> want;
      if (*c.artist) want.push_back(std::string("ARTIST=") + c.artist);
      if (*c.name) want.push_back(std::string("TITLE=") + c.name);
      EXPECT_EQ(comments, want) << format;
    }
  }
}

// What a careless caller may hand in: the stream stays well formed.
TEST(OggEncoder, OddInputKeepsTheStreamWhole) {
  if (!test::haveTool("oggdec") || !test::haveTool("opusdec")) return;
  test::TempDir dir;
  for (const char* format : {"vorbis", "opus"}) {
    SCOPED_TRACE(format);
    // A bitrate outside the list falls back to the format's default.
    auto enc = oggEnc(format, 100, "A - B");
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->Bitrate(), std::string(format) == "opus" ? 96 : 128);
    EXPECT_EQ(enc->Format(), format);
    ToneBlocks tone(1000);
    std::vector<uint8_t> ogg;
    append(ogg, enc->Encode({}));  // an empty block: nothing to do
    for (int i = 0; i < 40; ++i) {
      const auto& b = tone.Next();
      // An odd length: the stray last sample is dropped, the channels stay
      // in their places.
      append(ogg, enc->Encode(std::span<const int16_t>(b.data(), i == 10 ? b.size() - 1 : b.size())));
      if (i == 20) {
        enc->SetTitle("Uno");  // only the last title before a block counts
        enc->SetTitle("Dos - Tres");
      }
    }
    append(ogg, enc->Flush());
    EXPECT_TRUE(enc->Flush().empty());  // spent
    EXPECT_TRUE(enc->Encode(tone.Next()).empty());
    OggWalk walk(ogg);
    ASSERT_EQ(walk.serials.size(), 2u);
    EXPECT_NE(walk.serials[0], walk.serials[1]);
    const auto second = walk.comments(walk.serials[1]);
    EXPECT_NE(std::find(second.begin(), second.end(), "TITLE=Tres"), second.end());
    // One lag across the odd block: only the frame cut in half is missing.
    ToneBlocks again(1000);
    std::vector<int16_t> input;
    for (int i = 0; i < 40; ++i) {
      const auto& b = again.Next();
      input.insert(input.end(), b.begin(), b.end());
    }
    input.erase(input.begin() + 11 * kBlockSamples - 2, input.begin() + 11 * kBlockSamples);
    const auto pcm = decode(dir, ogg,
                            std::string(format) == "opus" ? "opusdec --quiet --rate 44100 --force-stereo IN OUT"
                                                          : kCodecs[0].reference);
    const long lag = bestLag(input, pcm, 4410, 0, 200);
    // Up to the title change (opusdec's resampler restarts there).
    expectFollows(input, pcm, lag, kSampleRate / 100, 20L * kBlockFrames);
  }
  // A title before the first block: the first stream simply carries it.
  for (const char* format : {"vorbis", "opus"}) {
    auto enc = oggEnc(format, 0, "Viejo");
    enc->SetTitle("Nuevo");
    ToneBlocks tone(1000);
    std::vector<uint8_t> ogg;
    append(ogg, enc->Encode(tone.Next()));
    append(ogg, enc->Flush());
    OggWalk walk(ogg);
    ASSERT_FALSE(walk.serials.empty());
    EXPECT_EQ(walk.comments(walk.serials.back()).back(), "TITLE=Nuevo") << format;
  }
  EXPECT_FALSE(newOggEncoder("mp3", 128, "").ok());
}

}  // namespace
}  // namespace zc
