// End to end against a real Icecast 2 on loopback: the stream goes on air,
// listeners hear the programme, titles reach the server's status, and a
// server that dies and comes back is reconnected to by itself (refusals:
// server_replies_test.cpp).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "broadcast/handshake.h"
#include "broadcast/streamer.h"
#include "tests/support/stream_events.h"
#include "tests/support/stream_helpers.h"
#include "media/source.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;
using test::listen;
using test::pitch;
using test::showsTitle;
using test::statusTitle;
using test::waitUntil;

// Stands in for the render thread: a 1 kHz programme block every 26 ms.
class Feeder {
 public:
  explicit Feeder(Streamer& s)
      : thread_([this, &s] {
          test::ToneBlocks tone(1000);
          auto next = std::chrono::steady_clock::now();
          while (!stop_) {
            s.Push(tone.Next());
            next += std::chrono::microseconds(1000000LL * kBlockFrames / kSampleRate);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

ServerConfig configFor(const IcecastServer& server, int bitrate = 128) {
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server.Port();
  cfg.Mount = "stream";
  cfg.User = "";
  cfg.Password = IcecastServer::kSourcePassword;
  cfg.Name = "Radio de prueba";
  cfg.Genre = "Pruebas";
  cfg.Bitrate = bitrate;
  return cfg;
}

TEST(BroadcastIcecast, ListenersHearTheProgrammeAndSeeTheTitle) {
  if (!test::haveIcecast()) return;
  IcecastServer server;
  ASSERT_TRUE(server.Start());
  test::StreamEvents ev;
  auto s = NewStreamer();
  ev.attach(*s);
  // 64 kbit/s: the half-rate path, decimator included, end to end.
  s->Start(configFor(server, 64));
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE")) << ev.dump() << server.ErrorLog();
  Feeder feed(*s);
  s->SetTitle("Artista - Canción con acentos ñ");
  ASSERT_TRUE(ev.waitFor("log:Título enviado: Artista - Canción con acentos ñ")) << ev.dump();
  EXPECT_TRUE(showsTitle(server, "Artista - Canción con acentos ñ")) << server.Get("/status-json.xsl");

  std::this_thread::sleep_for(500ms);
  const auto heard = listen(server, 2500ms);
  ASSERT_GT(heard.size(), size_t(kSampleRate));  // over a second of programme
  EXPECT_NEAR(pitch(heard), 1000, 10);
  EXPECT_GT(s->Stats().Bytes, 8000);

  s->Stop();
  EXPECT_TRUE(ev.waitFor("log:Desconectado."));
}

TEST(BroadcastIcecast, ShoutcastSourceGoesOnAir) {
  if (!test::haveIcecast()) return;
  IcecastServer server;
  ASSERT_TRUE(server.Start());
  test::StreamEvents ev;
  auto s = NewStreamer();
  ev.attach(*s);
  auto cfg = configFor(server, 128);
  cfg.Kind = "shoutcast";
  s->Start(cfg);
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE")) << ev.dump() << server.ErrorLog();
  Feeder feed(*s);
  // admin.cgi reads the song as Latin-1: a plain title comes through intact.
  s->SetTitle("Artista - Cancion");
  ASSERT_TRUE(ev.waitFor("log:Título enviado: Artista - Cancion")) << ev.dump();
  EXPECT_TRUE(showsTitle(server, "Artista - Cancion")) << server.Get("/status-json.xsl");
  std::this_thread::sleep_for(300ms);
  EXPECT_NEAR(pitch(listen(server, 1500ms)), 1000, 10);
  s->Stop();
}

TEST(BroadcastIcecast, ReconnectsWhenTheServerComesBack) {
  if (!test::haveIcecast()) return;
  IcecastServer server;
  ASSERT_TRUE(server.Start());
  StreamerTimes times;
  times.retryAfterError = 200ms;
  times.retryAfterLoss = 300ms;
  test::StreamEvents ev;
  auto s = NewStreamer(times);
  ev.attach(*s);
  s->SetTitle("Primera canción");
  s->Start(configFor(server));
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE")) << ev.dump() << server.ErrorLog();
  Feeder feed(*s);
  ASSERT_TRUE(ev.waitFor("log:Título enviado: Primera canción")) << ev.dump();
  ASSERT_TRUE(waitUntil([&] { return s->Stats().Bytes > 20000; }));

  server.Kill();
  ASSERT_TRUE(ev.waitFor("log:Se perdió la conexión: ")) << ev.dump();
  ASSERT_TRUE(ev.waitFor("state:0:Reconectando…")) << ev.dump();
  EXPECT_TRUE(s->Active());
  EXPECT_FALSE(s->Stats().Online);
  // While it is down, attempts fail and are retried.
  ASSERT_TRUE(ev.waitFor("log:Error: no se pudo conectar a 127.0.0.1:" + std::to_string(server.Port())))
      << ev.dump();

  ASSERT_TRUE(server.Start());
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE", 2)) << ev.dump() << server.ErrorLog();
  EXPECT_LT(s->Stats().Bytes, 20000);  // counting again from zero
  ASSERT_TRUE(ev.waitFor("log:Título enviado: Primera canción", 2)) << ev.dump();
  EXPECT_TRUE(showsTitle(server, "Primera canción")) << server.Get("/status-json.xsl");
  s->Stop();
}

}  // namespace
}  // namespace zc
