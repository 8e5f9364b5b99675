// Several outputs against real Icecast servers on loopback: three mounts on
// two servers on air at once with their titles, a stopped server that costs
// the others nothing, servers killed and restarted one after another (ten
// times each), and each server's listeners and title read back by the
// session.

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <future>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "broadcast/broadcast.h"
#include "broadcast/server_status.h"
#include "record/recorder.h"
#include "station/station.h"
#include "tests/support/tempdir.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/programme.h"
#include "tests/support/sanitizers.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tone.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::IcecastServer;
using test::mountTitle;
using test::outputTo;
using test::ProgrammeClock;
using test::showsTitleOn;
using test::waitUntil;

bool allOnAir(const Broadcast& b) {
  for (int i = 0; i < b.Count(); ++i)
    if (b.Status(i).State != StreamState::OnAir) return false;
  return true;
}

TEST(OutputsIcecast, ThreeMountsOnTwoServersAreOnAirWithTheirTitles) {
  if (!test::haveIcecast()) return;
  IcecastServer one, two;
  ASSERT_TRUE(one.Start());
  ASSERT_TRUE(two.Start());
  Broadcast b;
  // Two outputs at 128 kbit/s share an encoder; the mobile mount encodes
  // alone at 64.
  b.SetOutputs(outputTo(one, "/stream"), {{outputTo(one, "/movil", 64), true}, {outputTo(two, "/stream"), true}});
  for (int i = 0; i < b.Count(); ++i) b.Start(i);
  ProgrammeClock clock(b);
  ASSERT_TRUE(waitUntil([&] { return allOnAir(b); }, 10000ms)) << one.ErrorLog() << two.ErrorLog();
  EXPECT_TRUE(b.Status(0).Shared && b.Status(2).Shared && !b.Status(1).Shared);

  b.SetTitle("Primera - canción ñ");
  EXPECT_TRUE(showsTitleOn(one, "/stream", "Primera - canción ñ"));
  EXPECT_TRUE(showsTitleOn(one, "/movil", "Primera - canción ñ"));
  EXPECT_TRUE(showsTitleOn(two, "/stream", "Primera - canción ñ"));

  std::this_thread::sleep_for(300ms);
  auto a = std::async(std::launch::async, [&] { return test::listen(one, 2500ms, "/stream"); });
  auto m = std::async(std::launch::async, [&] { return test::listen(one, 2500ms, "/movil"); });
  auto t = std::async(std::launch::async, [&] { return test::listen(two, 2500ms, "/stream"); });
  for (auto* heard : {&a, &m, &t}) {
    const auto pcm = heard->get();
    ASSERT_GT(pcm.size(), size_t(kSampleRate));
    EXPECT_NEAR(test::pitch(pcm), 1000, 10);
  }

  b.SetTitle("Segunda");
  EXPECT_TRUE(showsTitleOn(one, "/stream", "Segunda"));
  EXPECT_TRUE(showsTitleOn(one, "/movil", "Segunda"));
  EXPECT_TRUE(showsTitleOn(two, "/stream", "Segunda"));
  for (int i = 0; i < b.Count(); ++i) EXPECT_GT(b.Status(i).Bytes, 20000) << i;
}

// A listener that notes when each piece of the mount's stream arrives.
class ArrivalListener {
 public:
  ArrivalListener(const IcecastServer& server, const std::string& mount, std::chrono::milliseconds d)
      : thread_([this, port = server.Port(), mount, d] { run(port, mount, d); }) {}
  ~ArrivalListener() {
    if (thread_.joinable()) thread_.join();
  }
  // How far the stream fell behind its own clock at worst, beyond the best
  // it had done so far: a player with that much less buffered would have
  // gone silent. bytesPerSecond: the bitrate's.
  std::chrono::milliseconds worstLag(double bytesPerSecond) {
    thread_.join();
    double best = 1e9, worst = 0;
    for (const auto& [at, before] : arrivals_) {
      const double lag = at - before / bytesPerSecond;
      best = std::min(best, lag);
      worst = std::max(worst, lag - best);
    }
    return std::chrono::milliseconds(static_cast<int64_t>(worst * 1000));
  }
  size_t bytes() const { return total_; }

 private:
  void run(int port, const std::string& mount, std::chrono::milliseconds d) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return;
    }
    test::sendText(fd, "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    test::readUntil(fd, "\r\n\r\n");
    const auto start = std::chrono::steady_clock::now();
    const auto end = start + d;
    char buf[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      const double at = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      arrivals_.emplace_back(at, static_cast<double>(total_));
      total_ += static_cast<size_t>(n);
    }
    ::close(fd);
  }
  std::vector<std::pair<double, double>> arrivals_;  // seconds since the start, bytes before
  size_t total_ = 0;
  std::thread thread_;
};

// One of three servers stopped (SIGSTOP) for 8 s, well past the shortened
// write deadline: the two mounts on the other server, which share its
// output's encoder, go on without a gap, the recording is whole, and the
// stopped one is back on air after SIGCONT.
TEST(OutputsIcecast, AStoppedServerCostsTheOthersNothing) {
  if (!test::haveIcecast()) return;
  IcecastServer one, two;
  ASSERT_TRUE(one.Start());
  ASSERT_TRUE(two.Start());
  StreamerTimes times;
  times.retryAfterError = 500ms;
  times.retryAfterLoss = 500ms;
  times.writeDeadline = 3000ms;
  times.dial.handshake = 2000ms;
  Broadcast b(times);
  b.SetOutputs(outputTo(one, "/stream"), {{outputTo(one, "/movil"), true}, {outputTo(two, "/stream"), true}});
  for (int i = 0; i < b.Count(); ++i) b.Start(i);
  test::TempDir dir;
  Recorder recorder;
  ASSERT_TRUE(recorder.Start(dir.file(""), 128));
  ProgrammeClock clock(b, &recorder);
  ASSERT_TRUE(waitUntil([&] { return allOnAir(b); }, 10000ms));
  std::this_thread::sleep_for(500ms);

  ArrivalListener main(one, "/stream", 12000ms), mobile(one, "/movil", 12000ms);
  std::this_thread::sleep_for(2000ms);
  ASSERT_EQ(::kill(two.Pid(), SIGSTOP), 0);
  std::this_thread::sleep_for(8000ms);
  ::kill(two.Pid(), SIGCONT);

  // The workers write every 0.1 s (four blocks): arrivals wobble by that
  // much. Past it, 0.1 s more behind would be a gap a listener hears.
  for (auto* l : {&main, &mobile}) {
    const auto lag = l->worstLag(128000 / 8.0);
    EXPECT_LE(lag, 105ms + 100ms) << "a gap in the programme of the servers that kept running";
    EXPECT_GT(l->bytes(), size_t(10 * 16000));
  }
  EXPECT_EQ(b.Status(0).Reconnects, 0);
  EXPECT_EQ(b.Status(1).Reconnects, 0);
  ASSERT_TRUE(waitUntil([&] { return b.Status(2).State == StreamState::OnAir; }, 15000ms)) << b.Status(2).Text;
  const auto heard = test::listen(two, 2000ms, "/stream");
  ASSERT_GT(heard.size(), size_t(kSampleRate / 2));
  EXPECT_NEAR(test::pitch(heard), 1000, 10);

  // The recording holds every block the programme made meanwhile.
  clock.stop();
  const std::string path = recorder.Stop();
  EXPECT_NEAR(static_cast<double>(test::decodeFile(path).size() / 2), static_cast<double>(clock.blocks() * kBlockFrames),
              2.0 * kBlockFrames);
}

// Each of three servers killed and started again, ten times: its output
// comes back every time with the title, the others stay on air, and the
// memory stays flat.
TEST(OutputsIcecast, EveryOutputComesBackFromEachRestartWithItsTitle) {
  if (!test::haveIcecast()) return;
  std::array<IcecastServer, 3> servers;
  for (auto& s : servers) ASSERT_TRUE(s.Start());
  StreamerTimes times;
  times.retryAfterError = 200ms;
  times.retryAfterLoss = 200ms;
  times.dial.connect = 2000ms;
  times.dial.handshake = 2000ms;
  std::atomic<int> onAirReports[3] = {0, 0, 0};  // outlives the broadcast, whose last states reach it
  Broadcast b(times);
  b.SetOutputs(outputTo(servers[0], "/stream"),
               {{outputTo(servers[1], "/stream"), true}, {outputTo(servers[2], "/stream"), true}});
  b.OnState = [&](int i, const StreamEvent& e) { onAirReports[i] += e.online ? 1 : 0; };
  for (int i = 0; i < 3; ++i) b.Start(i);
  ProgrammeClock clock(b);
  ASSERT_TRUE(waitUntil([&] { return allOnAir(b); }, 10000ms));

  // What this process holds after the first rounds, and at the end: the
  // workers, connections and title senders of thirty reconnections are
  // given back.
  const auto residentKb = [] {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
    return 0L;
  };
  long warm = 0;
  int cycle = 0;
  for (int round = 0; round < 10; ++round) {
    if (round == 2) warm = residentKb();
    for (int k = 0; k < 3; ++k, ++cycle) {
      const std::string title = "Tema " + std::to_string(cycle);
      b.SetTitle(title);
      const int before = onAirReports[k];
      servers[static_cast<size_t>(k)].Kill();
      ASSERT_TRUE(waitUntil([&] { return b.Status(k).State != StreamState::OnAir; }, 5000ms)) << cycle;
      ASSERT_TRUE(servers[static_cast<size_t>(k)].Start());
      ASSERT_TRUE(waitUntil([&] { return onAirReports[k] > before; }, 8000ms)) << cycle << b.Status(k).Text;
      EXPECT_TRUE(showsTitleOn(servers[static_cast<size_t>(k)], "/stream", title)) << "cycle " << cycle;
      EXPECT_EQ(b.Status(k).Reconnects, round + 1);
      for (int other = 0; other < 3; ++other) {
        if (other != k) {
          EXPECT_EQ(b.Status(other).State, StreamState::OnAir) << "cycle " << cycle;
        }
      }
    }
  }
  const long grown = residentKb() - warm;
  std::cout << "memoria residente tras 30 reconexiones: " << grown << " KiB más que tras 6\n";
  // A sanitizer keeps freed memory aside for a while: only a plain build
  // shows what the program gives back.
  if (!ZC_UNDER_ASAN && !ZC_UNDER_TSAN) {
    EXPECT_LT(grown, 4096) << "KiB";
  }
}

// The session asks each server on air for its listeners and the title it
// shows. A mount that does not declare UTF-8 shows a dash as an entity: its
// row says so once, and from then on it gets its titles in ASCII; the mount
// that declares UTF-8 keeps the title as it is.
TEST(OutputsIcecast, TheSessionReadsEachServerBackAndMendsTheTitleOfAPlainMount) {
  if (!test::haveIcecast()) return;
  IcecastServer server({.mounts = "<mount><mount-name>/utf</mount-name><charset>UTF-8</charset></mount>"});
  ASSERT_TRUE(server.Start());
  std::mutex logMu;
  std::vector<std::string> lines;
  Config cfg;
  cfg.Server = outputTo(server, "/utf");
  cfg.Outputs = {{outputTo(server, "/latin"), true}};
  auto st = NewStation(cfg, [&](const std::string& line) {
    std::lock_guard lock(logMu);
    lines.push_back(line);
  });
  Session& session = *st->session;
  session.pollTimes.period = 300ms;
  ProgrammeClock clock(*st->broadcast);
  const std::string title = "Los Nocheros — Zamba";
  st->broadcast->SetTitle(title);
  ASSERT_TRUE(session.StartStream(cfg.Server));
  ASSERT_TRUE(waitUntil([&] { return allOnAir(*st->broadcast); }, 10000ms)) << server.ErrorLog();

  const int listener = test::openListener(server, "/latin");
  EXPECT_TRUE(waitUntil([&] { return session.Output(1).ReadBack.Listeners == 1; }))
      << session.Output(1).ReadBack.Listeners.value_or(-1);
  // Each output has its own poller: the other one's answer may still be on
  // its way (Icecast lists a mount only once audio flows through it).
  EXPECT_TRUE(waitUntil([&] { return session.Output(0).ReadBack.Listeners == 0; }))
      << session.Output(0).ReadBack.Listeners.value_or(-1);

  EXPECT_TRUE(waitUntil([&] { return session.Output(1).Notice == kTitleNotice; }, 8000ms));
  EXPECT_TRUE(showsTitleOn(server, "/latin", "Los Nocheros - Zamba"));
  EXPECT_TRUE(waitUntil([&] { return session.Output(1).ReadBack.Title == "Los Nocheros - Zamba"; }));
  EXPECT_EQ(session.Output(0).Notice, "");
  EXPECT_EQ(mountTitle(server, "/utf"), title);
  std::this_thread::sleep_for(700ms);  // more questions: nothing said twice
  {
    std::lock_guard lock(logMu);
    const std::string said = outputName(cfg.Outputs[0].Server) + ": " + kTitleNotice;
    EXPECT_EQ(std::count(lines.begin(), lines.end(), said), 1) << testing::PrintToString(lines);
  }

  // Off the air the row forgets what the server said.
  session.StopStream();
  EXPECT_FALSE(session.Output(1).ReadBack.Listeners);
  EXPECT_EQ(session.Output(1).Notice, "");
  ::close(listener);
}

}  // namespace
}  // namespace zc
