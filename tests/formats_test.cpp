// MP3, Ogg Vorbis and Ogg Opus outputs on one real Icecast at once, the Ogg
// ones over its TLS socket: a listener of each hears the programme's tone at
// its pitch and level with no gap across the title changes (each a new
// chained stream in Ogg), the server shows every Vorbis title, and the Opus
// output's row says that Icecast 2.4 shows no Opus titles.

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/server_status.h"
#include "station/station.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/programme.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"
#include "tests/support/test_ca.h"
#include "tests/support/tone.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;
using test::outputTo;
using test::waitUntil;

ServerConfig inFormat(ServerConfig cfg, const std::string& format, int bitrate) {
  cfg.Format = format;
  cfg.Bitrate = bitrate;
  return cfg;
}

// The same output through the server's TLS socket, trusting the test's
// authority.
ServerConfig encrypted(ServerConfig cfg, const IcecastServer& server) {
  cfg.Port = server.SslPort();
  cfg.TLS = true;
  cfg.CAFile = test::testCertificates().caFile;
  return cfg;
}

// What a listener of `mount` receives during `d`: the body, after the
// reply's headers (the reply itself in `headers`).
std::string capture(const IcecastServer& server, const std::string& mount, std::chrono::milliseconds d,
                    std::string* headers) {
  const int fd = test::openListenerRaw(server, mount);
  std::string got = test::readFor(fd, d);
  ::close(fd);
  const size_t body = got.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  if (headers) *headers = got.substr(0, body);
  return got.substr(body + 4);
}

// Any stream ffmpeg reads, as programme samples (44 100 Hz stereo).
std::vector<int16_t> decodeWithFfmpeg(const std::string& bytes, const std::string& name) {
  test::TempDir dir;
  test::writeFile(dir.file(name), std::string_view(bytes));
  const std::string raw = dir.file("oido.raw");
  const std::string cmd = "ffmpeg -nostdin -v error -i '" + dir.file(name) + "' -f s16le -ac 2 -ar 44100 '" + raw +
                          "' 2>" + dir.file("errores.txt");
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  const std::vector<uint8_t> pcm = test::readFile(raw);
  std::vector<int16_t> out(pcm.size() / 2);
  std::memcpy(out.data(), pcm.data(), out.size() * 2);
  return out;
}

// Logical streams begun in an Ogg capture (pages flagged beginning-of-stream).
int chainsIn(const std::string& ogg) {
  int chains = 0;
  for (size_t at = ogg.find("OggS"); at != std::string::npos && at + 5 < ogg.size(); at = ogg.find("OggS", at + 4)) {
    if ((static_cast<unsigned char>(ogg[at + 5]) & 0x02) != 0) ++chains;
  }
  return chains;
}

double windowedToneLevel(const std::vector<int16_t>& s, double hz) {
  constexpr size_t kWindow = 2 * kSampleRate / 10;
  std::vector<double> levels;
  for (size_t at = 0; at + kWindow <= s.size(); at += kWindow) {
    levels.push_back(test::toneLevel(std::vector<int16_t>(s.begin() + static_cast<ptrdiff_t>(at),
                                                          s.begin() + static_cast<ptrdiff_t>(at + kWindow)),
                                     hz));
  }
  if (levels.empty()) return 0;
  std::nth_element(levels.begin(), levels.begin() + static_cast<ptrdiff_t>(levels.size() / 2), levels.end());
  return levels[levels.size() / 2];
}

// The quietest 10 ms of the left channel against the whole, in dB. Silence
// of half a window or more reads -6 dB or deeper; a jump in the tone's phase
// (a decoder restarting at a chain, or a block a loaded machine dropped
// before the encoder) costs a window a dB or two and is no gap.
double deepestDipDb(const std::vector<int16_t>& s, size_t skipFrames) {
  constexpr size_t kWindow = kSampleRate / 100;
  const auto rms = [&](size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += double(s[2 * i]) * s[2 * i];
    return std::sqrt(sum / double(to - from));
  };
  const size_t frames = s.size() / 2;
  if (frames < skipFrames + 2 * kWindow) return -200;
  const double whole = rms(skipFrames, frames - kWindow);
  double deepest = 0;
  for (size_t at = skipFrames; at + 2 * kWindow <= frames; at += kWindow / 2) {
    deepest = std::min(deepest, 20 * std::log10(std::max(rms(at, at + kWindow), 1e-9) / whole));
  }
  return deepest;
}

TEST(FormatsIcecast, EachFormatIsHeardWithItsTitlesAcrossChains) {
  if (!test::haveIcecast()) return;
  IcecastServer server({.sslCertificate = test::testCertificates().server});
  ASSERT_TRUE(server.Start());
  std::mutex logMu;
  std::vector<std::string> lines;
  Config cfg;
  cfg.Server = inFormat(outputTo(server, "/mp3"), "mp3", 128);
  cfg.Outputs = {{encrypted(inFormat(outputTo(server, "/vorbis"), "vorbis", 128), server), true},
                 {encrypted(inFormat(outputTo(server, "/opus"), "opus", 96), server), true}};
  auto st = NewStation(cfg, [&](const std::string& line) {
    std::lock_guard lock(logMu);
    lines.push_back(line);
  });
  Session& session = *st->session;
  test::ProgrammeClock clock(*st->broadcast);
  st->broadcast->SetTitle("Mercedes Sosa - Alfonsina y el mar");
  ASSERT_TRUE(session.StartStream(cfg.Server));
  ASSERT_TRUE(waitUntil(
      [&] {
        for (int i = 0; i < 3; ++i)
          if (session.Output(i).State != StreamState::OnAir) return false;
        return true;
      },
      10000ms))
      << server.ErrorLog();

  EXPECT_EQ(session.Output(0).Tls, "");
  EXPECT_EQ(session.Output(1).Tls, "TLSv1.3");
  EXPECT_EQ(session.Output(2).Tls, "TLSv1.3");

  // Listeners from now on, across three title changes.
  const char* mounts[] = {"/mp3", "/vorbis", "/opus"};
  std::vector<std::future<std::string>> heard;
  std::vector<std::string> headers(3);
  for (int i = 0; i < 3; ++i) {
    heard.push_back(std::async(std::launch::async, [&, i] { return capture(server, mounts[i], 7000ms, &headers[i]); }));
  }
  const char* titles[] = {"Los Chalchaleros - Zamba de mi esperanza", "Soledad - Añoranzas",
                          "Atahualpa Yupanqui - Los ejes de mi carreta"};
  for (const char* title : titles) {
    std::this_thread::sleep_for(1500ms);
    st->broadcast->SetTitle(title);
    EXPECT_TRUE(test::showsTitleOn(server, "/vorbis", title)) << server.Get("/status-json.xsl");
    EXPECT_TRUE(test::showsTitleOn(server, "/mp3", title)) << test::mountTitle(server, "/mp3");
  }

  // Icecast before 2.5 reads no Opus comments: the row says so, once.
  EXPECT_TRUE(waitUntil([&] { return session.Output(2).Notice == kOpusTitleNotice; }, 5000ms))
      << session.Output(2).Notice;
  EXPECT_EQ(session.Output(1).Notice, "");

  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(mounts[i]);
    const std::string bytes = heard[static_cast<size_t>(i)].get();
    EXPECT_NE(headers[static_cast<size_t>(i)].find(i == 0 ? "audio/mpeg" : "application/ogg"), std::string::npos)
        << headers[static_cast<size_t>(i)];
    if (i > 0) {
      EXPECT_GE(chainsIn(bytes), 3);
    }
    const auto pcm = decodeWithFfmpeg(bytes, i == 0 ? "oido.mp3" : "oido.ogg");
    ASSERT_GT(pcm.size(), size_t(2 * kSampleRate * 4)) << "at least 4 s heard";
    EXPECT_NEAR(test::pitch(pcm), 1000, 5);
    // The programme's tone, 12 000 peak: its level comes back within 0.5 dB
    // (the median of tenths of a second: a decoder that restarts at a chain
    // shifts the phase, which a measure over the whole would count as loss).
    const double level = 20 * std::log10(windowedToneLevel(pcm, 1000) / (12000 / std::sqrt(2.0)));
    EXPECT_NEAR(level, 0, 0.5);
    EXPECT_GT(deepestDipDb(pcm, kSampleRate / 5), -6) << "a gap in what the listener heard";
  }

  {
    std::lock_guard lock(logMu);
    const auto has = [&](const std::string& text) { return std::find(lines.begin(), lines.end(), text) != lines.end(); };
    const std::string opus = "127.0.0.1:" + std::to_string(server.SslPort()) + "/opus: ";
    EXPECT_TRUE(has(opus + "¡Conectado! Transmitiendo Ogg Opus 96 kbps · 48 kHz estéreo."))
        << testing::PrintToString(lines);
    EXPECT_TRUE(has(opus + "Conexión cifrada: TLSv1.3, certificado verificado."));
    EXPECT_TRUE(has(opus + kOpusTitleNotice));
    EXPECT_EQ(std::count(lines.begin(), lines.end(), opus + kOpusTitleNotice), 1);
  }
  session.StopStream();
}

}  // namespace
}  // namespace zc
