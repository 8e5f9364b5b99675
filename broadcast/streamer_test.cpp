#include "broadcast/streamer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>

#include "common/blockqueue.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::readUntil;
using test::sendText;
using test::ToneBlocks;
using test::waitUntil;

// Everything a streamer reports, in order: "state:1:AL AIRE", "log:…".
class Events {
 public:
  void attach(Streamer& s) {
    s.Log = [this](const std::string& t) { add("log:" + t); };
    s.OnState = [this](const StreamEvent& e) {
      // The typed state must say what its text says, on every path a test
      // takes.
      if (e.state != stateOf(e.text) || e.online != (e.state == StreamState::OnAir))
        ADD_FAILURE() << "state " << static_cast<int>(e.state) << " with text " << e.text;
      add(std::string("state:") + (e.online ? "1:" : "0:") + e.text);
    };
  }
  static StreamState stateOf(const std::string& text) {
    if (text == "Conectando…") return StreamState::Connecting;
    if (text == "AL AIRE") return StreamState::OnAir;
    if (text == "Reconectando…") return StreamState::Retrying;
    if (text.starts_with("Error: ")) return StreamState::Error;
    return StreamState::Off;
  }
  void add(const std::string& e) {
    std::lock_guard lock(mu_);
    all_.push_back(e);
  }
  std::vector<std::string> all() const {
    std::lock_guard lock(mu_);
    return all_;
  }
  int count(const std::string& e) const {
    const auto a = all();
    return static_cast<int>(std::count(a.begin(), a.end(), e));
  }
  int countPrefix(const std::string& p) const {
    const auto a = all();
    return static_cast<int>(
        std::count_if(a.begin(), a.end(), [&](const auto& e) { return e.starts_with(p); }));
  }
  bool waitFor(const std::string& e, int times = 1, std::chrono::milliseconds limit = 5000ms) const {
    return waitUntil([&] { return count(e) >= times; }, limit);
  }
  std::string last(const std::string& prefix) const {
    const auto a = all();
    for (auto it = a.rbegin(); it != a.rend(); ++it)
      if (it->starts_with(prefix)) return *it;
    return "";
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> all_;
};

// A fake Icecast on one port: takes SOURCE connections (answering 200 after
// `replyDelay`) and keeps their data; answers title requests with
// `metaStatus` and keeps their request text.
class ScriptedIcecast {
 public:
  explicit ScriptedIcecast(int port = 0, int rcvbuf = 0, bool reads = true)
      : reads_(reads), server_([this](int fd) { serve(fd); }, false, port, rcvbuf) {}
  ~ScriptedIcecast() {
    stopReading_.Close();
    server_.Close();
  }

  std::chrono::milliseconds replyDelay{0};
  std::atomic<int> metaStatus{200};

  int port() const { return server_.port(); }
  bool ok() const { return server_.ok(); }
  size_t dataBytes() const {
    std::lock_guard lock(mu_);
    return data_.size();
  }
  std::string data() const {
    std::lock_guard lock(mu_);
    return data_;
  }
  std::vector<std::string> requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }
  int sources() const { return sources_.load(); }
  // Makes a server built with reads = false read nothing for ever.
  Signal stopReading_;

 private:
  void serve(int fd) {
    const std::string head = readUntil(fd, "\r\n\r\n");
    if (head.starts_with("GET ")) {
      {
        std::lock_guard lock(mu_);
        requests_.push_back(head);
      }
      sendText(fd, "HTTP/1.0 " + std::to_string(metaStatus.load()) + " X\r\n\r\n");
      return;
    }
    if (!head.starts_with("SOURCE ")) return;
    ++sources_;
    std::this_thread::sleep_for(replyDelay);
    sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    if (!reads_) {
      stopReading_.Wait();
      return;
    }
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      std::lock_guard lock(mu_);
      data_.append(buf, static_cast<size_t>(n));
    }
  }

  mutable std::mutex mu_;
  std::string data_;
  std::vector<std::string> requests_;
  std::atomic<int> sources_{0};
  const bool reads_;
  FakeServer server_;  // last: its threads use everything above
};

ServerConfig configFor(int port) {
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = port;
  cfg.Password = "pw";
  cfg.Bitrate = 128;
  return cfg;
}

StreamerTimes quick() {
  StreamerTimes t;
  t.retryAfterError = 100ms;
  t.retryAfterLoss = 100ms;
  t.dial.handshake = 3000ms;
  return t;
}

TEST(Streamer, OnAirStreamsOnlyWhatFollowsTheConnectionAndSendsTitles) {
  ScriptedIcecast server;
  server.replyDelay = 300ms;
  Events ev;  // outlives the streamer, whose last words reach it
  auto s = NewStreamer(quick());
  ev.attach(*s);
  s->SetTitle("Artista - Canción");  // stored while idle, sent on connection
  s->Start(configFor(server.port()));
  EXPECT_TRUE(s->Active());

  // Blocks pushed while connecting are dropped, never queued for later.
  ToneBlocks tone(1000);
  for (int i = 0; i < 1000 && ev.count("state:1:AL AIRE") == 0; ++i) {
    s->Push(tone.Next());
    std::this_thread::sleep_for(5ms);
  }
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server.dataBytes(), 0u);
  EXPECT_TRUE(s->Stats().Online);
  EXPECT_EQ(s->Stats().Bytes, 0);

  ASSERT_TRUE(ev.waitFor("log:Título enviado: Artista - Canción"));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0],
            "GET /admin/metadata?charset=UTF-8&mode=updinfo&mount=%2Fstream&song=Artista+-+Canci%C3%B3n "
            "HTTP/1.0\r\n"
            "Host: 127.0.0.1:" +
                std::to_string(server.port()) +
                "\r\nAuthorization: Basic c291cmNlOnB3\r\nUser-Agent: Zorzalcast/1.3.9\r\nConnection: "
                "close\r\n\r\n");

  for (int i = 0; i < 40; ++i) s->Push(tone.Next());
  // LAME holds back a frame or two; the rest arrives, counted exactly.
  ASSERT_TRUE(waitUntil([&] {
    return server.dataBytes() > 35 * 417 && size_t(s->Stats().Bytes) == server.dataBytes();
  })) << server.dataBytes()
      << " " << s->Stats().Bytes;
  // A fresh encoder per connection: the stream starts on a frame header.
  const std::string got = server.data();
  EXPECT_EQ(static_cast<uint8_t>(got[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(got[1]) & 0xFE, 0xFA);  // MPEG-1 Layer III
  EXPECT_GT(s->Stats().OnAir, 0ns);

  server.metaStatus = 401;  // a refused title leaves no trace
  s->SetTitle("Otra");
  ASSERT_TRUE(waitUntil([&] { return server.requests().size() == 2; }));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ev.countPrefix("log:Título enviado: Otra"), 0);

  s->Stop();
  EXPECT_FALSE(s->Active());
  EXPECT_EQ(ev.last("state:"), "state:0:Desconectado");
  ASSERT_TRUE(ev.waitFor("log:Desconectado."));
  const auto stats = s->Stats();
  EXPECT_FALSE(stats.Online);
  EXPECT_EQ(stats.Bytes, static_cast<int64_t>(server.dataBytes()));
  EXPECT_EQ(stats.OnAir, 0ns);

  const auto all = ev.all();
  EXPECT_EQ(all[0], "state:0:Conectando…");
  EXPECT_EQ(all[1], "log:Conectando a 127.0.0.1:" + std::to_string(server.port()) + " …");
  EXPECT_EQ(ev.count("log:¡Conectado! Transmitiendo MP3 128 kbps · 44.1 kHz estéreo."), 1);
}

TEST(Streamer, ShoutcastTitlesGoToTheListenerPort) {
  // The source talks to the port above the listener port, titles to the
  // listener port itself: two fakes on neighbouring ports.
  std::unique_ptr<ScriptedIcecast> listener, source;
  for (int tries = 0; tries < 20 && !listener; ++tries) {
    auto meta = std::make_unique<ScriptedIcecast>();
    auto src = std::make_unique<FakeServer>(
        [](int fd) {
          if (readUntil(fd, "\r\n").empty()) return;
          sendText(fd, "OK2\r\nicy-caps:11\r\n\r\n");
          test::readFor(fd, 5000ms);
        },
        false, meta->port() + 1);
    if (src->ok()) {
      listener = std::move(meta);
      Events ev;
      auto s = NewStreamer(quick());
      ev.attach(*s);
      auto cfg = configFor(listener->port());
      cfg.Kind = "shoutcast";
      cfg.Password = "a&b c";
      cfg.Bitrate = 64;
      s->Start(cfg);
      ASSERT_TRUE(ev.waitFor("state:1:AL AIRE"));
      // The line is logged just after the state is reported: under load it
      // may not be there yet.
      EXPECT_TRUE(ev.waitFor("log:¡Conectado! Transmitiendo MP3 64 kbps · 22 kHz estéreo."));
      EXPECT_EQ(ev.count("log:¡Conectado! Transmitiendo MP3 64 kbps · 22 kHz estéreo."), 1);
      s->SetTitle("Título");
      ASSERT_TRUE(ev.waitFor("log:Título enviado: Título"));
      const auto req = listener->requests().at(0);
      EXPECT_TRUE(req.starts_with("GET /admin.cgi?mode=updinfo&pass=a%26b+c&song=T%C3%ADtulo HTTP/1.0\r\n"))
          << req;
      EXPECT_NE(req.find("\r\nUser-Agent: Mozilla/5.0 (Zorzalcast)\r\n"), std::string::npos);
      EXPECT_EQ(req.find("Authorization"), std::string::npos);
      s->Stop();
    }
  }
  ASSERT_TRUE(listener) << "no two neighbouring free ports";
}

TEST(Streamer, RefusedConnectionRetriesUntilStopped) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }
  Events ev;  // outlives the streamer, whose last words reach it
  auto s = NewStreamer(quick());
  ev.attach(*s);
  s->Start(configFor(port));
  const std::string err =
      "Error: no se pudo conectar a 127.0.0.1:" + std::to_string(port) + ": el servidor rechazó la conexión";
  ASSERT_TRUE(ev.waitFor("log:Reintentando en 5 segundos…", 3));
  s->Stop();
  const auto all = ev.all();
  // One attempt: state, log line, error in the log and as the state, retry notice.
  const std::vector<std::string> attempt = {
      "state:0:Conectando…", "log:Conectando a 127.0.0.1:" + std::to_string(port) + " …", "log:" + err,
      "state:0:" + err, "log:Reintentando en 5 segundos…"};
  for (int a = 0; a < 3; ++a)
    for (size_t i = 0; i < attempt.size(); ++i) EXPECT_EQ(all.at(a * attempt.size() + i), attempt[i]);
  EXPECT_EQ(ev.last("state:"), "state:0:Desconectado");
  EXPECT_FALSE(s->Active());
}

TEST(Streamer, WithoutReconnectAFailureEndsTheBroadcast) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }
  Events ev;  // outlives the streamer, whose last words reach it
  auto s = NewStreamer(quick());
  ev.attach(*s);
  auto cfg = configFor(port);
  cfg.Reconnect = false;
  s->Start(cfg);
  ASSERT_TRUE(ev.waitFor("state:0:Desconectado"));
  EXPECT_TRUE(waitUntil([&] { return !s->Active(); }));
  EXPECT_EQ(ev.countPrefix("log:Reintentando"), 0);
  // Idle again: a new Start begins a new broadcast.
  s->Start(cfg);
  ASSERT_TRUE(ev.waitFor("state:0:Desconectado", 2));
}

TEST(Streamer, StopInterruptsAHangingHandshakeAndLeavesTheNextStartAlone) {
  Signal release;
  std::atomic<int> connections{0};
  std::atomic<bool> firstClosed{false};
  FakeServer server([&](int fd) {
    if (++connections == 1) {  // the first one hangs in the handshake
      readUntil(fd, "\r\n\r\n");
      test::readFor(fd, 10000ms);  // until the client lets go
      firstClosed = true;
      release.Wait();
      return;
    }
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    test::readFor(fd, 10000ms);
  });
  Events ev;  // outlives the streamer, whose last words reach it
  auto s = NewStreamer(quick());
  ev.attach(*s);
  s->Start(configFor(server.port()));
  s->Start(configFor(server.port()));  // already active: nothing happens
  ASSERT_TRUE(waitUntil([&] { return connections == 1; }));
  std::this_thread::sleep_for(100ms);  // well inside the handshake
  const auto t0 = std::chrono::steady_clock::now();
  s->Stop();
  const auto took = std::chrono::steady_clock::now() - t0;
  // The stop ends the attempt itself: no waiting out the handshake.
  EXPECT_LT(took, 1000ms);
  EXPECT_TRUE(waitUntil([&] { return firstClosed.load(); }, 1000ms));
  EXPECT_EQ(ev.last("state:"), "state:0:Desconectado");
  EXPECT_EQ(ev.countPrefix("log:Conectando a"), 1);

  s->Start(configFor(server.port()));
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE"));
  // The connection's log line follows its state report: wait for it too.
  ASSERT_TRUE(waitUntil([&] { return ev.countPrefix("log:¡Conectado!") == 1; }));
  const size_t before = ev.all().size();
  release.Close();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(ev.all().size(), before);  // it reports nothing, logs nothing
  EXPECT_TRUE(s->Active());
  EXPECT_TRUE(s->Stats().Online);
  s->Stop();
}

TEST(Streamer, AStalledServerNeverHoldsUpTheRenderThread) {
  ScriptedIcecast server(0, /*rcvbuf=*/4096, /*reads=*/false);
  auto times = quick();
  times.writeDeadline = 1000ms;
  Events ev;
  auto s = NewStreamer(times);
  ev.attach(*s);
  auto cfg = configFor(server.port());
  cfg.Bitrate = 320;
  s->Start(cfg);
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE"));
  ToneBlocks tone(1000);
  auto slowest = std::chrono::steady_clock::duration::zero();
  // Far more than the socket buffers and the queue can hold, at about five
  // times the render pace.
  for (int i = 0; i < 1000 && ev.count("state:0:Reconectando…") == 0; ++i) {
    const auto& block = tone.Next();
    const auto t0 = std::chrono::steady_clock::now();
    s->Push(block);
    slowest = std::max(slowest, std::chrono::steady_clock::now() - t0);
    std::this_thread::sleep_for(5ms);
  }
  // Push only ever copies: milliseconds would mean it waited for the network.
  EXPECT_LT(slowest, 20ms);
  ASSERT_TRUE(ev.waitFor("state:0:Reconectando…"));
  EXPECT_EQ(ev.count("log:Se perdió la conexión: " + systemErrorText(ETIMEDOUT)), 1);
  const auto sentBeforeLoss = s->Stats().Bytes;
  // The stall shows after the capped socket buffers, not after megabytes.
  EXPECT_GT(sentBeforeLoss, 0);
  EXPECT_LT(sentBeforeLoss, 400000);
  // It keeps trying: the same server takes the next connection too.
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE", 2));
  EXPECT_EQ(s->Stats().Bytes, 0);
  server.stopReading_.Close();
  s->Stop();
}

// Threads of this process, the streamer's orphans included.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Closing the program must not wait for a worker stuck on a dead server: the
// worker owns what it uses and finishes alone, saying nothing to a streamer
// that is gone.
TEST(Streamer, DestructionNeverWaitsForAStuckWorker) {
  ScriptedIcecast server(0, /*rcvbuf=*/4096, /*reads=*/false);
  auto times = quick();
  times.writeDeadline = 6000ms;
  Events ev;
  auto s = NewStreamer(times);
  ev.attach(*s);
  auto cfg = configFor(server.port());
  cfg.Bitrate = 320;
  s->Start(cfg);
  ASSERT_TRUE(ev.waitFor("state:1:AL AIRE"));
  ToneBlocks tone(1000);
  // Far more than the socket buffers hold; then the worker sits in a write.
  for (int i = 0; i < 400; ++i) {
    s->Push(tone.Next());
    std::this_thread::sleep_for(2ms);
  }
  int64_t last = -1;
  ASSERT_TRUE(waitUntil(
      [&] {
        const auto now = s->Stats().Bytes;
        const bool still = now == last;
        last = now;
        std::this_thread::sleep_for(300ms);
        return still;
      },
      5000ms));
  const size_t withWorker = threadCount();

  const auto t0 = std::chrono::steady_clock::now();
  s.reset();
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_LT(took, 2500ms);  // Stop's own two seconds, and nothing more
  const size_t heard = ev.all().size();
  // The orphan ends at its write deadline, on its own.
  EXPECT_TRUE(waitUntil([&] { return threadCount() < withWorker; }, 8000ms));
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ev.all().size(), heard);
  server.stopReading_.Close();
}

// The state callback runs outside every lock of the streamer: a window that
// answers a report by stopping, or asking, must not deadlock.
TEST(Streamer, TheStateCallbackMayCallBackIn) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }
  auto s = NewStreamer(quick());
  Streamer* sp = s.get();
  std::atomic<bool> stoppedFromCallback{false};
  std::atomic<int> reports{0};
  s->OnState = [&](const StreamEvent& e) {
    const std::string& text = e.text;
    ++reports;
    if (sp->Active() && text.starts_with("Error: ")) {
      sp->Stop();
      stoppedFromCallback = true;
    }
  };
  s->Start(configFor(port));
  if (!waitUntil([&] { return stoppedFromCallback.load(); }, 5000ms)) {
    s.release();  // deadlocked: leave it be rather than hang the run
    FAIL() << "Stop called from the state callback never returned";
  }
  EXPECT_FALSE(s->Active());
}

// A window thread that runs posted work, as a toolkit's blocking queued
// call does: the caller waits until the window has run it.
class WindowThread {
 public:
  // From any thread but the window's: runs fn there and waits for it.
  void postAndWait(std::function<void()> fn) {
    std::promise<void> done;
    auto f = done.get_future();
    {
      std::lock_guard lock(mu_);
      tasks_.push_back([&] {
        fn();
        done.set_value();
      });
    }
    cv_.notify_all();
    f.wait();
  }
  bool waitForTask(std::chrono::milliseconds limit) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return !tasks_.empty(); });
  }
  void runPending() {
    std::deque<std::function<void()>> now;
    {
      std::lock_guard lock(mu_);
      now.swap(tasks_);
    }
    for (auto& t : now) t();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
};

TEST(Streamer, StopOnTheWindowThreadWhileAReportWaitsForIt) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }
  WindowThread window;
  std::atomic<std::thread::id> windowId{};
  std::vector<std::string> shown;  // window thread only
  auto s = NewStreamer(quick());
  s->OnState = [&](const StreamEvent& e) {
    const std::string& text = e.text;
    auto show = [&shown, text] { shown.push_back(text); };
    if (std::this_thread::get_id() == windowId.load()) {
      show();
    } else {
      window.postAndWait(show);
    }
  };
  auto stopped = std::make_shared<std::promise<std::chrono::steady_clock::duration>>();
  auto result = stopped->get_future();
  std::thread windowThread([&, stopped] {
    windowId = std::this_thread::get_id();
    s->Start(configFor(port));
    // The worker now waits for the window to show "Conectando…"; the
    // presenter presses stop before the window gets to it.
    if (!window.waitForTask(5000ms)) return;
    const auto t0 = std::chrono::steady_clock::now();
    s->Stop();
    stopped->set_value(std::chrono::steady_clock::now() - t0);
    window.runPending();
  });
  if (result.wait_for(5000ms) != std::future_status::ready) {
    windowThread.detach();
    s.release();  // deadlocked: leave it be rather than hang the run
    FAIL() << "Stop on the window thread deadlocked with a report waiting for it";
  }
  // Stop waits for the worker (which waits for the window) at most its 2 s.
  EXPECT_LT(result.get(), 2500ms);
  windowThread.join();
  EXPECT_NE(std::find(shown.begin(), shown.end(), "Desconectado"), shown.end());
  s.reset();
}

}  // namespace
}  // namespace zc
