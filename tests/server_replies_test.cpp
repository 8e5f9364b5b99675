// End to end against a real Icecast 2.4 on loopback: what the server answers
// a source it turns away, read as the presenter's sentences; and what it
// shows about a mount (listeners, title) read back by the status poller.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "broadcast/handshake.h"
#include "broadcast/server_status.h"
#include "broadcast/streamer.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;
using test::waitUntil;

ServerConfig sourceAt(const IcecastServer& server, const std::string& mount) {
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = server.Port();
  cfg.Mount = mount;
  cfg.User = "";
  cfg.Password = IcecastServer::kSourcePassword;
  cfg.Name = "Radio de prueba";
  return cfg;
}

TEST(ServerReplies, EachRefusalHasItsOwnSentence) {
  if (!test::haveIcecast()) return;
  // Room for one source: a second one on the same mount finds it in use, on
  // another mount the limit reached.
  IcecastServer server({.sources = 1});
  ASSERT_TRUE(server.Start());
  auto onAir = dial(sourceAt(server, "/stream"));
  ASSERT_TRUE(onAir.ok()) << onAir.error().text << server.ErrorLog();

  int closedPort;
  {
    test::FakeServer gone([](int) {});
    closedPort = gone.port();
  }
  struct Case {
    const char* what;
    ServerConfig cfg;
    std::string text;
    std::string detail;
  };
  auto wrongPassword = sourceAt(server, "/otro");
  wrongPassword.Password = "otra-clave";
  auto shoutcastWrong = wrongPassword;
  shoutcastWrong.Kind = "shoutcast";
  auto refused = sourceAt(server, "/stream");
  refused.Port = closedPort;
  auto unknown = sourceAt(server, "/stream");
  unknown.Host = "radio-de-prueba.invalid";
  // Icecast 2.4 takes any content type (an unknown one falls back to its
  // generic handler), so a refused format is only met with a fake server
  // (broadcast/handshake_test.cpp).
  const Case cases[] = {
      {"wrong password", wrongPassword, "usuario o contraseña incorrectos",
       "401 Authentication Required: You need to authenticate"},
      {"mount in use", sourceAt(server, "/stream"),
       "punto de montaje ocupado: otra fuente ya transmite en él", "403 Forbidden: Mountpoint in use"},
      {"source limit", sourceAt(server, "/otro"), "el servidor ya tiene todas las fuentes que admite",
       "403 Forbidden: too many sources connected"},
      {"Shoutcast, wrong password", shoutcastWrong,
       "el servidor cerró la conexión sin responder (¿contraseña incorrecta?)", ""},
      {"refused port", refused,
       "no se pudo conectar a 127.0.0.1:" + std::to_string(closedPort) + ": el servidor rechazó la conexión",
       ""},
      {"unknown name", unknown, "no se encontró el servidor «radio-de-prueba.invalid»", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = dial(c.cfg);
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text, c.text);
    EXPECT_EQ(conn.error().detail, c.detail);
    EXPECT_EQ(withServerWords(conn.error()).find(c.cfg.Password), std::string::npos);
  }
}

// Stands in for the render thread of two outputs: a programme block every 26 ms.
class TwoOutputFeed {
 public:
  TwoOutputFeed(Streamer& a, Streamer& b)
      : thread_([this, &a, &b] {
          test::ToneBlocks tone(1000);
          auto next = std::chrono::steady_clock::now();
          while (!stop_) {
            const auto& block = tone.Next();
            a.Push(block);
            b.Push(block);
            next += std::chrono::microseconds(1000000LL * kBlockFrames / kSampleRate);
            std::this_thread::sleep_until(next);
          }
        }) {}
  ~TwoOutputFeed() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

class NoticeLog {
 public:
  StatusPoller::Hooks hooks() {
    StatusPoller::Hooks h;
    h.OnNotice = [this](const std::string& n) {
      std::lock_guard lock(mu_);
      notices_.push_back(n);
    };
    return h;
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return notices_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> notices_;
};

TEST(ServerReplies, ListenersAndTitleReadBack) {
  if (!test::haveIcecast()) return;
  // /utf declares its charset; /stream, like a default mount, does not.
  IcecastServer server({.mounts = "<mount><mount-name>/utf</mount-name><charset>UTF-8</charset></mount>"});
  ASSERT_TRUE(server.Start());
  EXPECT_FALSE(parseIcecastStatus(server.Get("/status-json.xsl"), "/stream"));  // nothing on air yet

  auto plain = NewStreamer();
  auto utf = NewStreamer();
  TwoOutputFeed feed(*plain, *utf);
  plain->Start(sourceAt(server, "/stream"));
  ASSERT_TRUE(waitUntil([&] { return plain->Stats().Online; })) << server.ErrorLog();
  // One source: Icecast writes `source` as an object.
  ASSERT_TRUE(
      waitUntil([&] { return parseIcecastStatus(server.Get("/status-json.xsl"), "/stream").has_value(); }));
  utf->Start(sourceAt(server, "/utf"));
  ASSERT_TRUE(waitUntil([&] { return utf->Stats().Online; })) << server.ErrorLog();
  // Two: an array, each mount found by its listen URL.
  ASSERT_TRUE(waitUntil([&] {
    const std::string page = server.Get("/status-json.xsl");
    return parseIcecastStatus(page, "/stream") && parseIcecastStatus(page, "/utf");
  })) << server.Get("/status-json.xsl");

  StatusPollerTimes often;
  often.period = 200ms;
  NoticeLog plainNotices, utfNotices;
  StatusPoller plainPoll(sourceAt(server, "/stream"), plainNotices.hooks(), often);
  StatusPoller utfPoll(sourceAt(server, "/utf"), utfNotices.hooks(), often);

  // Listeners shown are the listeners connected.
  std::vector<int> listeners;
  for (const int n : {0, 1, 3}) {
    while (static_cast<int>(listeners.size()) < n) listeners.push_back(openListener(server, "/stream"));
    EXPECT_TRUE(waitUntil([&] { return plainPoll.Latest().listeners == n; }))
        << n << " listeners; shown " << plainPoll.Latest().listeners.value_or(-1);
  }
  EXPECT_EQ(utfPoll.Latest().listeners, 0);
  EXPECT_GE(plainPoll.Latest().peak.value_or(0), 3);

  // Characters outside Latin-1 on a mount without UTF-8 come back as
  // entities, and that is told once; the mount that declares UTF-8 shows
  // the title as sent.
  const std::string title = "Artista — Canción ñ 😀";
  for (auto* s : {plain.get(), utf.get()}) s->SetTitle(title);
  plainPoll.SetSentTitle(title);
  utfPoll.SetSentTitle(title);
  EXPECT_TRUE(waitUntil([&] { return utfPoll.Latest().title == title; }))
      << utfPoll.Latest().title.value_or("");
  EXPECT_TRUE(waitUntil([&] { return plainPoll.Latest().title == "Artista &#8212; Canción ñ &#128512;"; }))
      << plainPoll.Latest().title.value_or("");
  EXPECT_TRUE(waitUntil([&] { return plainNotices.all().size() == 1; }));
  std::this_thread::sleep_for(500ms);  // more questions, the same title: no second notice
  EXPECT_EQ(plainNotices.all(), std::vector<std::string>{kTitleNotice});
  EXPECT_TRUE(utfNotices.all().empty());

  // Its ASCII form reads right on that mount.
  const std::string typographic = "Artista – “Canción” …";
  plain->SetTitle(asciiTitle(typographic));
  plainPoll.SetSentTitle(asciiTitle(typographic));
  EXPECT_TRUE(waitUntil([&] { return plainPoll.Latest().title == "Artista - \"Canción\" ..."; }))
      << plainPoll.Latest().title.value_or("");
  EXPECT_EQ(plainNotices.all().size(), 1u);

  // A Shoutcast output on Icecast's compatible port: no /7.html there, and
  // the status page answers for the mount it streams to.
  auto shout = sourceAt(server, "/stream");
  shout.Kind = "shoutcast";
  StatusPoller shoutPoll(shout, {}, often);
  EXPECT_TRUE(waitUntil([&] { return shoutPoll.Latest().listeners == 3; }));

  for (const int fd : listeners) ::close(fd);
  plain->Stop();
  utf->Stop();
}

}  // namespace
}  // namespace zc
