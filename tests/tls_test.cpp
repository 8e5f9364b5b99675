// Encrypted sources against a real Icecast 2 with a plain and a TLS (<ssl>)
// listen socket and a certificate from the tests' own authority: the source
// goes on air over TLS, its titles reach the server the same way, listeners
// on either socket hear it; TLS against the plain port is explained in time.
// (Every kind of refused certificate: broadcast/tls_test.cpp.)

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "broadcast/handshake.h"
#include "broadcast/streamer.h"
#include "broadcast/tls.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/stream_events.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/test_ca.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;

ServerConfig encryptedSource(const IcecastServer& server) {
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server.SslPort();
  cfg.Mount = "/stream";
  cfg.Password = IcecastServer::kSourcePassword;
  cfg.Name = "Radio cifrada";
  cfg.TLS = true;
  cfg.CAFile = test::testCertificates().caFile;
  return cfg;
}

// What a listener of /stream hears during `d` over TLS, decoded.
std::vector<int16_t> listenEncrypted(const IcecastServer& server, std::chrono::milliseconds d) {
  auto conn = TcpConn::Connect("127.0.0.1", server.SslPort(), 2000ms);
  if (!conn) return {};
  conn->SetDeadline(SteadyClock::now() + 2000ms);
  if (auto tls = conn->StartTls({"127.0.0.1", test::testCertificates().caFile}); !tls) {
    ADD_FAILURE() << withServerWords(tls.error());
    return {};
  }
  if (!conn->WriteAll("GET /stream HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")) return {};
  conn->SetDeadline(SteadyClock::now() + d);
  std::string got;
  (void)conn->ReadToEnd(got, 4 << 20);  // ends at the deadline, with what arrived
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200")) << got.substr(0, 200);
  const size_t body = got.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  return test::decodeMp3Bytes(std::string_view(got).substr(body + 4));
}

TEST(BroadcastTls, AnEncryptedSourceGoesOnAirWithItsTitles) {
  if (!test::haveIcecast()) return;
  IcecastServer server({.sslCertificate = test::testCertificates().server});
  ASSERT_TRUE(server.Start());
  const ServerConfig cfg = encryptedSource(server);

  {
    DialReply said;
    auto conn = dial(cfg, {}, nullptr, &said);
    ASSERT_TRUE(conn.ok()) << withServerWords(conn.error()) << server.ErrorLog();
    EXPECT_TRUE(conn->Encrypted());
    EXPECT_TRUE(conn->TlsVersion() == "TLSv1.3" || conn->TlsVersion() == "TLSv1.2") << conn->TlsVersion();
    // Icecast 2.4 answers a source with a bare "200 OK": no Server header.
    EXPECT_EQ(said.server, "");
  }

  test::StreamEvents ev;
  auto s = NewStreamer();
  ev.attach(*s);
  s->Start(cfg);
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE")) << ev.dump() << server.ErrorLog();
  std::atomic<bool> stop{false};
  std::thread feeder([&] {
    test::ToneBlocks tone(1000);
    auto next = SteadyClock::now();
    while (!stop) {
      s->Push(tone.Next());
      next += std::chrono::microseconds(1000000LL * kBlockFrames / kSampleRate);
      std::this_thread::sleep_until(next);
    }
  });
  s->SetTitle("Cifrado - Canción ñ");
  EXPECT_TRUE(ev.waitFor("log:Título enviado: Cifrado - Canción ñ")) << ev.dump();
  EXPECT_TRUE(test::showsTitle(server, "Cifrado - Canción ñ")) << server.Get("/status-json.xsl");

  std::this_thread::sleep_for(500ms);
  const auto plain = test::listen(server, 2500ms);
  ASSERT_GT(plain.size(), size_t(kSampleRate));
  EXPECT_NEAR(test::pitch(plain), 1000, 10);
  const auto encrypted = listenEncrypted(server, 2500ms);
  ASSERT_GT(encrypted.size(), size_t(kSampleRate));
  EXPECT_NEAR(test::pitch(encrypted), 1000, 10);

  stop = true;
  feeder.join();
  s->Stop();
  EXPECT_TRUE(ev.waitFor("log:Desconectado."));
}

// Icecast's plain port waits 15 s for the rest of a request that a
// ClientHello never finishes; the presenter hears why within 5.
TEST(BroadcastTls, TlsAgainstThePlainPortIsExplainedWithinFiveSeconds) {
  if (!test::haveIcecast()) return;
  IcecastServer server({.sslCertificate = test::testCertificates().server});
  ASSERT_TRUE(server.Start());
  ServerConfig cfg = encryptedSource(server);
  cfg.Port = server.Port();
  const auto start = SteadyClock::now();
  auto conn = dial(cfg);
  const auto took = SteadyClock::now() - start;
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text,
            std::string(kNoTlsText) + ": quita el cifrado o usa el puerto cifrado (<ssl>) del servidor");
  EXPECT_LT(took, 5500ms);
  // Nothing went on air in clear meanwhile.
  EXPECT_EQ(test::statusTitle(server), "");
  EXPECT_EQ(server.Get("/status-json.xsl").find("\"listenurl\""), std::string::npos)
      << server.Get("/status-json.xsl");
}

}  // namespace
}  // namespace zc
