// The session over a whole station: a broadcast to a fake Icecast with its
// typed states and the title that sounds, the recording's log lines, the
// errors a front end shows, and the end of the playlist as an event.

#include "station/session.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "common/syserror.h"
#include "engine/test_rig.h"
#include "station/station.h"
#include "tests/support/httpserver.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// What the station logs and what the session reports, from any thread.
struct Seen {
  std::mutex mu;
  std::vector<std::string> lines;
  std::vector<StreamState> states;
  int ended = 0;

  LogFunc logFunc() {
    return [this](const std::string& line) {
      std::lock_guard lock(mu);
      lines.push_back(line);
    };
  }
  void attach(Session& s) {
    s.OnStream = [this](const StreamEvent& e) {
      std::lock_guard lock(mu);
      states.push_back(e.state);
    };
    s.OnEnded = [this] {
      std::lock_guard lock(mu);
      ++ended;
    };
  }
  std::vector<std::string> log() {
    std::lock_guard lock(mu);
    return lines;
  }
  std::vector<StreamState> stream() {
    std::lock_guard lock(mu);
    return states;
  }
  int endings() {
    std::lock_guard lock(mu);
    return ended;
  }
};

// Takes SOURCE connections (200, then reads until closed) and answers title
// requests with 200, keeping their request lines.
class FakeIcecast {
 public:
  int port() const { return server_.port(); }
  std::vector<std::string> titleRequests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void serve(int fd) {
    const std::string head = test::readUntil(fd, "\r\n\r\n");
    if (head.starts_with("GET ")) {
      // Titles only: the session also asks for the listeners.
      if (head.starts_with("GET /admin/")) {
        std::lock_guard lock(mu_);
        requests_.push_back(head.substr(0, head.find("\r\n")));
      }
      test::sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
      return;
    }
    if (!head.starts_with("SOURCE ")) return;
    test::sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    char buf[8192];
    while (::recv(fd, buf, sizeof buf, 0) > 0) {
    }
  }

  std::mutex mu_;
  std::vector<std::string> requests_;
  test::FakeServer server_{[this](int fd) { serve(fd); }};  // last: its threads use the above
};

TEST(Session, StreamsWithTypedStatesAndSendsTheTitleThatSounds) {
  FakeIcecast server;
  test::FakeFiles files;
  files.add("/musica/Artista - Tema.wav", test::constant(44100, 1000, 1000));
  Seen seen;
  auto st = NewStation(Config{}, seen.logFunc());
  st->engine->opener = files.opener();
  Session& session = *st->session;
  seen.attach(session);
  st->engine->AddAt({"/musica/Artista - Tema.wav"}, -1);
  st->engine->Play(0);
  ASSERT_TRUE(st->engine->WaitIdleFor(5s));

  ServerConfig cfg;
  cfg.Host = " \t ";
  cfg.Port = server.port();
  cfg.Password = "pw";
  const auto blank = session.StartStream(cfg);
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().text, "Escribe el servidor (IP o dominio).");
  EXPECT_FALSE(session.Streaming());
  EXPECT_TRUE(seen.stream().empty());

  cfg.Host = "127.0.0.1";
  ASSERT_TRUE(session.StartStream(cfg));
  EXPECT_TRUE(session.Streaming());
  ASSERT_TRUE(waitUntil([&] { return !server.titleRequests().empty(); }));
  EXPECT_NE(server.titleRequests()[0].find("song=Artista+-+Tema"), std::string::npos)
      << server.titleRequests()[0];

  session.StopStream();
  EXPECT_FALSE(session.Streaming());
  EXPECT_EQ(seen.stream(),
            (std::vector<StreamState>{StreamState::Connecting, StreamState::OnAir, StreamState::Off}));
}

// Output 1 without a server is skipped when other outputs are on; every
// output that is on starts, the one that is off waits for its own start,
// and each output's lines carry its name.
TEST(Session, StartStreamStartsEveryOutputThatIsOnUnderItsName) {
  FakeIcecast second, third;
  Seen seen;
  auto st = NewStation(Config{}, seen.logFunc());
  Session& session = *st->session;
  seen.attach(session);
  std::mutex mu;
  std::vector<std::pair<int, StreamState>> events;
  session.OnOutput = [&](int i, const StreamEvent& e) {
    std::lock_guard lock(mu);
    events.emplace_back(i, e.state);
  };
  const auto onAir = [&](int i) {
    std::lock_guard lock(mu);
    return std::count(events.begin(), events.end(), std::pair{i, StreamState::OnAir});
  };
  ServerConfig blank, to2, to3;
  to2.Host = to3.Host = "127.0.0.1";
  to2.Port = second.port();
  to3.Port = third.port();
  to3.Mount = "movil";
  session.SetOutputs(blank, {{to2, true}, {to3, false}, {blank, true}});
  ASSERT_TRUE(session.StartStream(blank));
  ASSERT_TRUE(waitUntil([&] { return onAir(1) == 1; }));
  EXPECT_FALSE(st->broadcast->Active(0));
  EXPECT_FALSE(st->broadcast->Active(2));
  EXPECT_TRUE(session.Streaming());
  EXPECT_TRUE(seen.stream().empty()) << "output 1 never started";

  ASSERT_TRUE(session.StartOutput(2));
  ASSERT_TRUE(waitUntil([&] { return onAir(2) == 1; }));
  EXPECT_EQ(session.Output(2).Text, "AL AIRE");
  EXPECT_FALSE(session.StartOutput(3)) << "no server to start";
  session.StopOutput(1);
  EXPECT_EQ(session.Output(1).Text, "Apagado");
  EXPECT_TRUE(session.Streaming());
  session.StopStream();
  EXPECT_FALSE(session.Streaming());

  const auto lines = seen.log();
  const auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  EXPECT_TRUE(has("Servidor 1: sin dirección (IP o dominio), no se conecta."));
  EXPECT_TRUE(has("Servidor 4: sin dirección (IP o dominio), no se conecta."));
  const std::string name3 = "127.0.0.1:" + std::to_string(third.port()) + "/movil";
  EXPECT_TRUE(has(name3 + ": ¡Conectado! Transmitiendo MP3 128 kbps · 44.1 kHz estéreo.")) << lines.size();
  EXPECT_TRUE(has("127.0.0.1:" + std::to_string(second.port()) + "/stream: Desconectado."));
}

TEST(Session, AFailedDialIsAnErrorStateThenOffAndItsRowSaysWhy) {
  int port;
  {
    test::FakeServer gone([](int) {});
    port = gone.port();
  }
  Seen seen;
  auto st = NewStation(Config{}, seen.logFunc());
  seen.attach(*st->session);
  ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Port = port;
  cfg.Reconnect = false;
  ASSERT_TRUE(st->session->StartStream(cfg));
  ASSERT_TRUE(waitUntil([&] { return seen.stream().size() >= 3; }));
  EXPECT_FALSE(st->session->Streaming());
  EXPECT_EQ(seen.stream(),
            (std::vector<StreamState>{StreamState::Connecting, StreamState::Error, StreamState::Off}));
  // Its row keeps the reason it gave up, until the presenter stops it.
  const OutputStatus row = st->session->Output(0);
  EXPECT_EQ(row.State, StreamState::Error);
  EXPECT_EQ(row.Text, "Error: no se pudo conectar a 127.0.0.1:" + std::to_string(port) +
                          ": el servidor rechazó la conexión");
  st->session->StopOutput(0);
  EXPECT_EQ(st->session->Output(0).Text, "Apagado");
}

TEST(Session, RecordingLogsWhereItGoesAndWhereItWasSaved) {
  test::TempDir dir;
  Seen seen;
  auto st = NewStation(Config{}, seen.logFunc());
  Session& session = *st->session;

  const auto started = session.StartRecording(dir.file("grabaciones"), 128);
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_TRUE(session.Recording());
  const std::string path = started.value();
  EXPECT_EQ(session.StopRecording(), path);
  EXPECT_FALSE(session.Recording());
  EXPECT_EQ(session.StopRecording(), "");  // idle: nothing to save, nothing logged
  EXPECT_EQ(seen.log(), (std::vector<std::string>{"Grabando en " + path, "Grabación guardada: " + path}));

  // A folder that cannot be made: a file stands in its place.
  test::writeFile(dir.file("archivo"), "x");
  const auto failed = session.StartRecording(dir.file("archivo"), 128);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().text.starts_with("No se pudo grabar: ")) << failed.error().text;
  EXPECT_FALSE(session.Recording());
  EXPECT_EQ(seen.log().size(), 2u);
}

// A disk of 2 MB: a tmpfs mounted for the test (as root, which CI is), or
// else a file-size limit of 2 MB, which the kernel enforces on every write
// the same way (with its own reason).
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=2m,mode=0755") == 0;
    if (!mounted_) {
      std::cout << "tmpfs refused (" << std::strerror(errno) << "): a 2 MB file-size limit stands in for the disk\n";
      ::signal(SIGXFSZ, SIG_IGN);
      const rlimit limited{2 * 1024 * 1024, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &limited);
    }
  }
  ~SmallDisk() {
    if (mounted_) {
      ::umount2(dir_.c_str(), MNT_DETACH);
    } else {
      const rlimit unlimited{RLIM_INFINITY, RLIM_INFINITY};
      ::setrlimit(RLIMIT_FSIZE, &unlimited);
    }
  }
  SmallDisk(const SmallDisk&) = delete;
  SmallDisk& operator=(const SmallDisk&) = delete;
  bool mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// Loud noise: no codec makes it much smaller, so the disk fills soon.
std::vector<int16_t> noiseBlock(uint32_t& x) {
  std::vector<int16_t> b(kBlockSamples);
  for (auto& v : b) {
    x = x * 1664525u + 1013904223u;
    v = static_cast<int16_t>(x >> 16);
  }
  return b;
}

// The disk fills mid-recording: warned of from the start (far below 1 GB),
// then the recording stops with the sentence the presenter reads, and what
// the disk took plays: a FLAC checked whole and decoded back to the
// programme up to where it stops, an MP3 decoded without an error.
TEST(Session, ADiskThatFillsStopsTheRecordingAndWhatItTookPlays) {
  for (const char* tool : {"flac", "ffmpeg"})
    if (!test::haveTool(tool)) return;
  for (const char* format : {"flac", "mp3"}) {
    SCOPED_TRACE(format);
    test::TempDir dir;
    SmallDisk disk(dir.file("disco"));
    Seen seen;
    Config cfg;
    cfg.RecFormat = format;
    cfg.Server.Bitrate = 320;
    cfg.Server.Name = "Radio Zorzal";
    auto st = NewStation(cfg, seen.logFunc());
    std::atomic<bool> refused{false};
    st->session->OnRecordingFailed = [&](const std::string&) { refused = true; };
    const auto started = st->session->StartRecording(dir.file("disco"), RecordingOptionsFrom(cfg));
    ASSERT_TRUE(started) << started.error().text;
    std::vector<int16_t> sent;
    uint32_t seed = 5;
    for (int i = 0; i < 4000 && !refused; ++i) {  // 104 s of programme at most
      const auto block = noiseBlock(seed);
      if (!st->recorder.WaitForRoom(5000ms)) break;
      st->recorder.Push(block);
      sent.insert(sent.end(), block.begin(), block.end());
    }
    ASSERT_TRUE(waitUntil([&] { return refused.load(); }));
    const std::string path = st->session->StopRecording();  // as a front end does, off the worker
    EXPECT_EQ(path, started.value());
    const std::string why = st->recorder.Stats().Failure;
    if (disk.mounted()) {
      EXPECT_EQ(why, systemErrorText(ENOSPC));
    }
    const auto log = seen.log();
    ASSERT_GE(log.size(), 3u);
    EXPECT_EQ(log[0], "Grabando en " + path);
    EXPECT_TRUE(log[1].starts_with("Queda poco espacio en el disco de las grabaciones: ")) << log[1];
    EXPECT_EQ(log.back(), "La grabación se detuvo: " + why + ". Lo grabado hasta ahí está en " + path);
    ASSERT_TRUE(std::filesystem::exists(path));
    const auto size = std::filesystem::file_size(path);
    EXPECT_GT(size, 1000u * 1000);

    const std::string raw = dir.file("decoded.raw");
    if (std::string(format) == "flac") {
      // The header was never completed: flac warns that it has no MD5 to check.
      EXPECT_EQ(test::run("flac -s -t " + test::shellQuote(path) + " 2>/dev/null"), 0);
      ASSERT_EQ(test::run("flac -s -d -f --force-raw-format --endian=little --sign=signed -o " +
                          test::shellQuote(raw) + " " + test::shellQuote(path)),
                0);
    } else {
      ASSERT_EQ(test::run("ffmpeg -v error -y -i " + test::shellQuote(path) + " -f s16le -acodec pcm_s16le " +
                          test::shellQuote(raw)),
                0);
    }
    const auto bytes = test::readFile(raw);
    std::vector<int16_t> heard(bytes.size() / 2);
    std::memcpy(heard.data(), bytes.data(), heard.size() * 2);
    EXPECT_GT(heard.size(), 44100u * 2 * 5);  // more than five seconds kept
    if (std::string(format) == "flac") {
      ASSERT_LE(heard.size(), sent.size());
      EXPECT_TRUE(std::equal(heard.begin(), heard.end(), sent.begin()));
    }
    std::filesystem::remove(raw);
  }
}

// Once when the list has played out, and once when every entry failed in
// turn with Repeat on (the engine gives up rather than cycle for ever).
TEST(Session, TheEndOfTheListIsOneEvent) {
  struct Case {
    const char* name;
    bool repeat;
    bool playable;
  };
  for (const Case c : {Case{"played out", false, true}, Case{"every entry fails", true, false}}) {
    SCOPED_TRACE(c.name);
    test::FakeFiles files;
    if (c.playable) files.add("/musica/corta.wav", test::constant(3 * kBlockFrames, 500, 500));
    Seen seen;
    Config cfg;
    cfg.Repeat = c.repeat;
    auto st = NewStation(cfg, seen.logFunc());
    st->engine->opener = files.opener();
    seen.attach(*st->session);
    st->engine->AddAt({"/musica/corta.wav", "/musica/corta.wav"}, -1);
    ASSERT_TRUE(st->engine->WaitIdleFor(5s));
    st->engine->Play(0);
    std::vector<int16_t> block(kBlockSamples);
    for (int n = 0; n < 40; ++n) {
      ASSERT_TRUE(st->engine->WaitIdleFor(5s));
      st->engine->Render(block);
    }
    EXPECT_EQ(seen.endings(), 1);
    const auto log = seen.log();
    EXPECT_EQ(std::count(log.begin(), log.end(), std::string(kEndOfListLog)), 1);
  }
}

// Dead air on air: the log lines, the station's name as the title while the
// fallback plays, the silent open microphone, and the web alert reaching its
// address at the start and at the end.
TEST(Session, DeadAirIsLoggedTitledAndReported) {
  FakeIcecast server;
  test::HttpServer watcher([](const test::HttpRequest&) { return test::HttpReply{}; });
  test::FakeFiles files;
  files.add("/relleno.wav", test::constant(2 * kSampleRate, 3000, 3000));
  Seen seen;
  Config cfg;
  cfg.Server.Host = "127.0.0.1";
  cfg.Server.Port = server.port();
  cfg.Server.Name = "Radio Zorzal";
  cfg.Silence.Seconds = 5;
  cfg.Silence.WebHook = watcher.url("/aviso?clave=secreta");
  auto st = NewStation(cfg, seen.logFunc());
  Engine& engine = *st->engine;
  engine.opener = files.opener();
  engine.SetFallback("/relleno.wav");
  seen.attach(*st->session);
  ASSERT_TRUE(st->session->StartStream(cfg.Server));
  engine.Set([](Engine& e) { e.MicFixed = true; });

  // 6 s of silence with the microphone open, then 3 s of voice.
  const std::vector<int16_t> voice = test::constant(kBlockFrames, 4000, 4000);
  std::vector<int16_t> block(kBlockSamples);
  const int second = kSampleRate / kBlockFrames + 1;
  for (int n = 0; n < 9 * second; ++n) {
    ASSERT_TRUE(engine.WaitIdleFor(5s));
    if (n >= 6 * second) engine.PushMic(voice);
    engine.Render(block);
  }
  ASSERT_TRUE(engine.WaitIdleFor(5s));
  const auto log = seen.log();
  for (const std::string line :
       {"Silencio al aire: no sale sonido desde hace 5 s.", kMicSilentLog, kFallbackStartedLog,
        "Vuelve el sonido al aire tras 6 s de silencio.", kFallbackEndedLog}) {
    EXPECT_NE(std::find(log.begin(), log.end(), line), log.end()) << line;
  }
  ASSERT_TRUE(waitUntil([&] {
    const auto titles = server.titleRequests();
    return std::any_of(titles.begin(), titles.end(),
                       [](const std::string& r) { return r.find("song=Radio+Zorzal") != std::string::npos; });
  }));

  ASSERT_TRUE(waitUntil([&] { return watcher.requests().size() >= 2; }));
  const auto posts = watcher.requests();
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].query, "clave=secreta");
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json");
  EXPECT_TRUE(posts[0].body.starts_with(R"({"station": "Radio Zorzal", "event": "silence_start", "time": ")"))
      << posts[0].body;
  EXPECT_TRUE(posts[0].body.ends_with(R"(Z", "duration": 5})")) << posts[0].body;
  EXPECT_NE(posts[1].body.find(R"("event": "silence_end")"), std::string::npos) << posts[1].body;
  EXPECT_TRUE(posts[1].body.ends_with(R"("duration": 6})")) << posts[1].body;
  st->session->StopStream();
}

TEST(Session, OffAirAndWithoutTheAlarmNothingIsLogged) {
  Seen seen;
  Config cfg;
  cfg.Silence.Seconds = 5;
  auto st = NewStation(cfg, seen.logFunc());
  std::vector<int16_t> block(kBlockSamples);
  const auto renderSeconds = [&](int seconds) {
    for (int n = 0; n < seconds * (kSampleRate / kBlockFrames + 1); ++n) st->engine->Render(block);
    ASSERT_TRUE(st->engine->WaitIdleFor(5s));
  };
  renderSeconds(7);  // neither streaming nor recording
  EXPECT_TRUE(seen.log().empty());
  cfg.Silence.Alarm = false;
  st->applySilence(cfg);
  st->engine->Set([](Engine& e) { e.OnAir = true; });
  renderSeconds(7);
  EXPECT_TRUE(seen.log().empty());
}

TEST(Session, LengthsInTheLog) {
  EXPECT_EQ(lengthText(0), "0 s");
  EXPECT_EQ(lengthText(59), "59 s");
  EXPECT_EQ(lengthText(60), "1 min");
  EXPECT_EQ(lengthText(65), "1 min 5 s");
  EXPECT_EQ(lengthText(3600), "1 h");
  EXPECT_EQ(lengthText(3725), "1 h 2 min");
}

}  // namespace
}  // namespace zc
