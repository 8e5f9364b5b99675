// The headless transmitter end to end: `zorzalcast-cli transmit` reads the
// user's settings, plays the playlist, records it, streams it to a real
// Icecast with the songs' titles, and always stops cleanly.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/stream_helpers.h"
#include "media/source.h"
#include "media/test_audio.h"
#include "tests/support/cli.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/pulse.h"
#include "tests/support/tempdir.h"

extern char** environ;

namespace zc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::IcecastServer;
using test::TempDir;

// A pure sine in both channels, as a 16-bit 44.1 kHz WAV.
std::vector<uint8_t> sineWav(double seconds, double hz) {
  const auto frames = static_cast<size_t>(seconds * kSampleRate);
  std::vector<int16_t> s;
  for (size_t i = 0; i < frames; ++i) {
    const auto v =
        static_cast<int16_t>(12000 * std::sin(2 * M_PI * hz * static_cast<double>(i) / kSampleRate));
    s.push_back(v);
    s.push_back(v);
  }
  return test::wavBytes(test::fmtBody(1, 2, kSampleRate, 16), test::le16Bytes(s));
}

// A user's settings folder with a playlist, a recordings folder and,
// optionally, a server.
struct Station {
  TempDir dir;
  json cfg = json::object();

  Station() {
    std::filesystem::create_directories(dir.file("config/Zorzalcast"));
    cfg["RecDir"] = dir.file("grabaciones");
  }
  std::string add(const std::string& name, const std::vector<uint8_t>& wav) {
    const std::string path = dir.file(name);
    test::writeFile(path, wav);
    cfg["Playlist"].push_back(path);
    return path;
  }
  void save() const { test::writeFile(dir.file("config/Zorzalcast/config.json"), cfg.dump()); }
  std::string env() const { return "XDG_CONFIG_HOME=" + test::shellQuote(dir.file("config")) + " TZ=UTC"; }
  test::CliOutcome transmit(const std::vector<std::string>& args, const std::string& moreEnv = "") const {
    save();
    std::vector<std::string> all{"transmit"};
    all.insert(all.end(), args.begin(), args.end());
    return test::runCli(all, env() + (moreEnv.empty() ? "" : " " + moreEnv));
  }
};

// zorzalcast-cli running in the background, for tests that act while it
// transmits.
class Background {
 public:
  Background(const Station& st, const std::vector<std::string>& args) {
    st.save();
    std::vector<std::string> argv{ZC_CLI_PATH, "transmit"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<std::string> env{"XDG_CONFIG_HOME=" + st.dir.file("config")};
    for (char** e = environ; *e; ++e) {
      if (!std::string_view(*e).starts_with("XDG_CONFIG_HOME=")) env.emplace_back(*e);
    }
    std::vector<char*> cenv;
    for (auto& e : env) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out_.file("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 2, out_.file("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (posix_spawn(&pid_, cargv[0], &fa, nullptr, cargv.data(), cenv.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~Background() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool started() const { return pid_ > 0; }
  void signal(int sig) const { ::kill(pid_, sig); }
  // Waits for the exit; the outcome, or status -1 when it did not end in time.
  test::CliOutcome wait(std::chrono::milliseconds limit) {
    test::CliOutcome o;
    int status = 0;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > until) return o;
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
    o.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    const auto out = test::readFile(out_.file("out"));
    const auto err = test::readFile(out_.file("err"));
    o.out.assign(out.begin(), out.end());
    o.err.assign(err.begin(), err.end());
    return o;
  }
  std::string errSoFar() const {
    const auto err = test::readFile(out_.file("err"));
    return {err.begin(), err.end()};
  }

 private:
  TempDir out_;
  pid_t pid_ = -1;
};

// Every line of standard error is a log line: "HH:MM:SS", two blanks, text.
std::vector<std::string> logMessages(const std::string& err) {
  static const std::regex line(R"(^\d\d:\d\d:\d\d  (.*)$)");
  std::vector<std::string> messages;
  size_t start = 0;
  while (start < err.size()) {
    size_t end = err.find('\n', start);
    if (end == std::string::npos) end = err.size();
    const std::string l = err.substr(start, end - start);
    std::smatch m;
    if (std::regex_match(l, m, line)) {
      messages.push_back(m[1]);
    } else {
      ADD_FAILURE() << "not a log line: " << l;
    }
    start = end + 1;
  }
  return messages;
}

bool hasMessage(const std::vector<std::string>& messages, const std::string& prefix) {
  for (const auto& m : messages) {
    if (m.starts_with(prefix)) return true;
  }
  return false;
}

TEST(TransmitCli, FastRecordingHoldsTheWholePlaylist) {
  Station st;
  st.add("uno.wav", sineWav(2.0, 1000));
  st.add("dos.wav", sineWav(1.5, 1000));
  const auto r = st.transmit({"--fast", "--record"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  // Each track in whole blocks (77 and 58), and the block in which each
  // one's end is noticed.
  const int64_t blocks = out["blocks"];
  EXPECT_EQ(blocks, 77 + 58 + 2);
  EXPECT_EQ(out["stream_bytes"], 0);

  const std::string path = out["recording"];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), st.dir.file("grabaciones"));
  EXPECT_TRUE(std::filesystem::path(path).filename().string().starts_with("Grabacion_"));
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(out["recording_bytes"], std::filesystem::file_size(path));
  // Nothing dropped on the way to the disk, even far faster than real time:
  // the decoded recording is every block, give or take the codec's edges.
  const auto heard = test::decodeFile(path);
  const auto frames = static_cast<int64_t>(heard.size() / 2);
  EXPECT_NEAR(frames, blocks * kBlockFrames, 2 * kBlockFrames);
  // The first track, clear of the gap between the two.
  const std::vector<int16_t> first(heard.begin() + 2 * 4410, heard.begin() + 2 * 70000);
  EXPECT_NEAR(test::pitch(first), 1000, 2);

  const auto messages = logMessages(r.err);
  EXPECT_EQ(messages, (std::vector<std::string>{"Grabando en " + path, "Fin de la lista de reproducción.",
                                                "Grabación guardada: " + path}));
}

TEST(TransmitCli, SecondsLimitTheRun) {
  Station st;
  st.add("uno.wav", sineWav(3.0, 1000));
  const auto r = st.transmit({"--fast", "--record", "--seconds", "1"});
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["blocks"], 39);  // ⌈44 100 / 1 152⌉
  EXPECT_GT(out["recording_bytes"].get<int64_t>(), 0);
}

// The settings' now-playing folder and play log are honoured without the
// window: after the list the text shows the station and the log holds a
// row per song, its length what went out.
TEST(TransmitCli, WritesTheNowPlayingFilesAndThePlayLog) {
  Station st;
  const std::string uno = st.add("uno.wav", sineWav(2.0, 1000));
  const std::string dos = st.add("dos, \"bis\".wav", sineWav(3.0, 1000));
  st.cfg["Server"]["Name"] = "Radio Sur";
  st.cfg["NowPlaying"] = {{"Folder", st.dir.file("ahora")}, {"Template", "{titulo} en {emisora}"}};
  st.cfg["PlayLog"] = st.dir.file("registro");
  const auto r = st.transmit({"--fast"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(logMessages(r.err), std::vector<std::string>{"Fin de la lista de reproducción."});

  const auto text = test::readFile(st.dir.file("ahora/ahora.txt"));
  EXPECT_EQ(std::string(text.begin(), text.end()), "Radio Sur");
  const auto doc = test::readFile(st.dir.file("ahora/ahora.json"));
  EXPECT_EQ(json::parse(doc), json({{"playing", false}, {"station", "Radio Sur"}}));

  std::vector<std::filesystem::path> days;
  for (const auto& e : std::filesystem::directory_iterator(st.dir.file("registro"))) days.push_back(e.path());
  ASSERT_EQ(days.size(), 1u);  // TZ=UTC: no midnight in a second of rendering, save by bad luck
  const auto csv = test::readFile(days[0]);
  const std::string rows(csv.begin(), csv.end());
  // The starts are the clock's (in UTC); everything else is exact.
  const std::string stamps =
      std::regex_replace(rows, std::regex("\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\+00:00"), "INICIO");
  const std::string quoted = std::regex_replace(dos, std::regex("\""), "\"\"");
  EXPECT_EQ(stamps, "\xEF\xBB\xBFInicio,Artista,Título,Álbum,Duración,ISRC,Archivo,Al aire,Oyentes\r\n"
                    "INICIO,,uno,,0:00:02,," + uno + ",no,\r\n"
                    "INICIO,,\"dos, \"\"bis\"\"\",,0:00:03,,\"" + quoted + "\",no,\r\n");
}

TEST(TransmitCli, RefusesToStartWithoutWhatItNeeds) {
  struct Case {
    const char* name;
    bool withPlaylist;
    bool withServer;
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {"empty playlist", false, true, {"--seconds", "1"}, "La lista de reproducción está vacía"},
      {"no server", true, false, {"--seconds", "1"}, "Escribe el servidor (IP o dominio)."},
      {"fast with output", true, true, {"--fast", "--output"}, "--fast y --output no van juntos"},
      {"bad seconds", true, true, {"--seconds", "-1"}, "--seconds: número de segundos no válido: -1"},
      {"unknown option", true, true, {"--streams"}, "uso: zorzalcast-cli transmit"},
      {"a URL of no server", true, true, {"--to", "http://radio.example/stream"}, "--to: "},
      {"a URL without its value", true, true, {"--to"}, "uso: zorzalcast-cli transmit"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    if (c.withPlaylist) st.add("uno.wav", sineWav(0.5, 1000));
    if (c.withServer) st.cfg["Server"] = {{"Host", "127.0.0.1"}, {"Port", 9}};
    const auto r = st.transmit(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.starts_with(c.error)) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
    EXPECT_FALSE(std::filesystem::exists(st.dir.file("grabaciones")));
  }
}

TEST(TransmitCli, StopsCleanlyOnSigterm) {
  Station st;
  st.add("uno.wav", sineWav(2.0, 1000));
  st.cfg["Repeat"] = true;  // would play for ever
  Background tx(st, {"--record", "--no-stream"});
  ASSERT_TRUE(tx.started());
  // On the real-time clock: let it record a little more than a second.
  ASSERT_TRUE(
      test::waitUntil([&] { return tx.errSoFar().find("Grabando en ") != std::string::npos; }, 5000ms));
  std::this_thread::sleep_for(1200ms);
  tx.signal(SIGTERM);
  const auto r = tx.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  const int64_t blocks = out["blocks"];
  EXPECT_GE(blocks, 40);   // 1.2 s at 44 100 frames a second…
  EXPECT_LE(blocks, 200);  // …and not the whole afternoon
  const std::string path = out["recording"];
  ASSERT_TRUE(std::filesystem::exists(path));
  EXPECT_EQ(out["recording_bytes"], std::filesystem::file_size(path));
  EXPECT_NEAR(static_cast<int64_t>(test::decodeFile(path).size() / 2), blocks * kBlockFrames, 2 * kBlockFrames);
  const auto messages = logMessages(r.err);
  EXPECT_TRUE(hasMessage(messages, "Interrumpido: cerrando la transmisión.")) << r.err;
  EXPECT_EQ(messages.back(), "Grabación guardada: " + path);
}

// A crash, a kill or a power cut takes at most about a second of a running
// recording, however large the recorder's write buffer is.
TEST(TransmitCli, AKilledRecordingKeepsAllButTheLastSecond) {
  if (!test::haveTool("ffmpeg")) return;
  Station st;
  st.add("uno.wav", sineWav(2.0, 1000));
  st.cfg["Repeat"] = true;
  st.cfg["Server"]["Bitrate"] = 128;  // the write buffer holds 16 s of it
  Background tx(st, {"--record", "--no-stream"});
  ASSERT_TRUE(tx.started());
  const std::string marker = "Grabando en ";
  ASSERT_TRUE(test::waitUntil([&] { return tx.errSoFar().find(marker) != std::string::npos; }, 5000ms));
  std::this_thread::sleep_for(20s);  // on the real-time clock
  tx.signal(SIGKILL);
  const auto r = tx.wait(10s);
  ASSERT_EQ(r.status, 128 + SIGKILL);
  const size_t at = r.err.find(marker) + marker.size();
  const std::string path = r.err.substr(at, r.err.find('\n', at) - at);
  ASSERT_TRUE(std::filesystem::exists(path)) << path;
  // An outside decoder, as a player would read the file after the crash.
  TempDir out;
  ASSERT_EQ(test::run("ffmpeg -v error -y -i " + test::shellQuote(path) + " -f s16le -ac 2 -ar 44100 " +
                      test::shellQuote(out.file("pcm"))),
            0);
  const double seconds = static_cast<double>(std::filesystem::file_size(out.file("pcm"))) / (4.0 * kSampleRate);
  EXPECT_GE(seconds, 19.0) << "of 20 s recorded";
  EXPECT_LE(seconds, 21.0);
  std::cout << "Recording killed after 20 s decodes to " << seconds << " s\n";
}

// A transmitter stopped (SIGSTOP, or a suspended computer) goes on from
// where the wall clock is when it wakes: the stopped time is not rendered in
// a burst that the recorder's queue would mostly drop.
TEST(TransmitCli, AStoppedTransmitterResumesFromNowWithoutABurst) {
  Station st;
  st.add("uno.wav", sineWav(2.0, 1000));
  st.cfg["Repeat"] = true;
  Background tx(st, {"--record", "--no-stream"});
  ASSERT_TRUE(tx.started());
  ASSERT_TRUE(
      test::waitUntil([&] { return tx.errSoFar().find("Grabando en ") != std::string::npos; }, 5000ms));
  const auto start = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(2s);
  tx.signal(SIGSTOP);
  std::this_thread::sleep_for(20s);
  tx.signal(SIGCONT);
  std::this_thread::sleep_for(3s);
  tx.signal(SIGTERM);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto r = tx.wait(10s);
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  const double played = out["blocks"].get<double>() * kBlockFrames / kSampleRate;
  // About 5 s rendered in about 25 s: the 20 s stopped are given up. Half a
  // second either way for start-up and the reaction to the signals.
  EXPECT_NEAR(played, wall - 20, 0.5) << "wall " << wall << " s";
  // Every block rendered reached the file: no burst for the queue to drop.
  const std::string path = out["recording"];
  const double recorded = static_cast<double>(test::decodeFile(path).size() / 2) / kSampleRate;
  EXPECT_NEAR(recorded, played, 2.0 * kBlockFrames / kSampleRate);
}

TEST(TransmitCli, OutputPlaysOnTheDefaultDeviceOrFallsBackToTheClock) {
  if (!test::havePulse()) return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  struct Case {
    const char* name;
    std::string server;
    bool fallback;
  };
  const Case cases[] = {
      {"sound server", pulse.server(), false},
      {"no sound server", "unix:" + pulse.dir().file("ninguno"), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Station st;
    st.add("uno.wav", sineWav(3.0, 1000));
    const auto r = st.transmit({"--output", "--no-stream", "--record", "--seconds", "1"},
                               "PULSE_SERVER=" + test::shellQuote(c.server));
    ASSERT_EQ(r.status, 0) << r.err;
    const json out = json::parse(r.out);
    EXPECT_EQ(out["blocks"], 39);
    // Either way the recording holds the whole second.
    const std::string path = out["recording"];
    EXPECT_NEAR(static_cast<int64_t>(test::decodeFile(path).size() / 2), 39 * kBlockFrames, 2 * kBlockFrames);
    const auto messages = logMessages(r.err);
    EXPECT_EQ(hasMessage(messages, "Sin salida de audio ("), c.fallback) << r.err;
  }
}

TEST(TransmitIcecast, ListenersHearThePlaylistWithItsTitles) {
  if (!test::haveIcecast()) return;
  IcecastServer server;
  ASSERT_TRUE(server.Start());
  Station st;
  st.add("Canción de prueba.wav", sineWav(8.0, 1000));
  st.cfg["Server"] = {{"Host", "127.0.0.1"},
                      {"Port", server.Port()},
                      {"Mount", "/radio"},
                      {"User", "source"},
                      {"Password", IcecastServer::kSourcePassword},
                      {"Bitrate", 128}};
  // One more output for this run alone, at another bitrate.
  const std::string extra = "icecast://source:" + std::string(IcecastServer::kSourcePassword) + "@127.0.0.1:" +
                            std::to_string(server.Port()) + "/movil?bitrate=64";
  st.cfg["PlayLog"] = st.dir.file("registro");
  Background tx(st, {"--seconds", "6", "--record", "--to", extra});
  ASSERT_TRUE(tx.started());
  ASSERT_TRUE(
      test::waitUntil([&] { return tx.errSoFar().find("¡Conectado!") != std::string::npos; }, 10000ms))
      << tx.errSoFar();
  EXPECT_TRUE(test::showsTitle(server, "Canción de prueba")) << test::statusTitle(server);
  const auto heard = test::listen(server, 2000ms, "/radio");
  EXPECT_NEAR(test::pitch(heard), 1000, 10);
  EXPECT_NEAR(test::pitch(test::listen(server, 2000ms, "/movil")), 1000, 10);

  const auto r = tx.wait(15s);
  ASSERT_EQ(r.status, 0) << r.err;
  const json out = json::parse(r.out);
  EXPECT_EQ(out["blocks"], 230);  // ⌈6 × 44 100 / 1 152⌉
  // On air from the first block: every block went out (128 kbps, 417 or 418
  // bytes a frame), save the few still queued at the stop.
  EXPECT_GT(out["stream_bytes"].get<int64_t>(), 200 * 417);
  // Both outputs in order, named without their passwords; the listeners as
  // the server last said (the one test listener, or none, depending on
  // when it asked).
  ASSERT_EQ(out["outputs"].size(), 2u) << r.out;
  EXPECT_EQ(out["outputs"][0]["url"], "icecast://source@127.0.0.1:" + std::to_string(server.Port()) + "/radio");
  EXPECT_EQ(out["outputs"][1]["url"],
            "icecast://source@127.0.0.1:" + std::to_string(server.Port()) + "/movil?bitrate=64");
  EXPECT_EQ(out["outputs"][0]["bytes"], out["stream_bytes"]);
  EXPECT_GT(out["outputs"][1]["bytes"].get<int64_t>(), 3 * 8000) << r.out;  // 64 kbit/s for most of 6 s
  for (const auto& o : out["outputs"]) {
    EXPECT_EQ(o["reconnects"], 0);
    EXPECT_TRUE(o["listeners"].is_null() || o["listeners"] == 0 || o["listeners"] == 1) << r.out;
  }
  EXPECT_EQ(r.out.find(IcecastServer::kSourcePassword), std::string::npos);
  EXPECT_EQ(r.err.find(IcecastServer::kSourcePassword), std::string::npos);
  const auto messages = logMessages(r.err);
  // With two outputs each line says which server spoke.
  for (const char* mount : {"/radio", "/movil"})
    EXPECT_TRUE(hasMessage(messages, "127.0.0.1:" + std::to_string(server.Port()) + mount +
                                         ": Título enviado: Canción de prueba"))
        << r.err;
  EXPECT_TRUE(hasMessage(messages, "Grabación guardada: ")) << r.err;
  EXPECT_FALSE(hasMessage(messages, "Sin salida de audio")) << r.err;
  // The play log's row: the song went out on air for the run's 6 s.
  for (const auto& day : std::filesystem::directory_iterator(st.dir.file("registro"))) {
    const auto csv = test::readFile(day.path());
    const std::string rows(csv.begin(), csv.end());
    EXPECT_TRUE(std::regex_search(rows, std::regex(",Canción de prueba,,0:00:06,,[^,]*,sí,[01]?\r\n$"))) << rows;
  }
}

// The list runs out on air: after the set time of dead air the fallback
// goes out (a tone at a pitch of its own) under the station's name, and the
// transmitter stays on air with it.
TEST(TransmitIcecast, WhenTheListEndsListenersHearTheFallback) {
  if (!test::haveIcecast()) return;
  IcecastServer server;
  ASSERT_TRUE(server.Start());
  Station st;
  st.add("Corta.wav", sineWav(2.0, 1000));
  const std::string fill = st.dir.file("relleno.wav");
  test::writeFile(fill, sineWav(7.0, 440));
  st.cfg["Silence"] = {{"Fallback", fill}};
  st.cfg["Server"] = {{"Host", "127.0.0.1"},
                      {"Port", server.Port()},
                      {"Mount", "/radio"},
                      {"User", "source"},
                      {"Password", IcecastServer::kSourcePassword},
                      {"Name", "Radio Zorzal"},
                      {"Bitrate", 128}};
  Background tx(st, {"--seconds", "40"});
  ASSERT_TRUE(tx.started());
  ASSERT_TRUE(test::waitUntil(
      [&] { return tx.errSoFar().find("Fin de la lista de reproducción.") != std::string::npos; }, 15000ms))
      << tx.errSoFar();
  const auto ended = std::chrono::steady_clock::now();
  ASSERT_TRUE(test::waitUntil([&] { return tx.errSoFar().find("Sale al aire el relleno") != std::string::npos; }, 25000ms))
      << tx.errSoFar();
  EXPECT_LE(std::chrono::steady_clock::now() - ended, 22500ms);
  EXPECT_TRUE(test::showsTitle(server, "Radio Zorzal")) << test::statusTitle(server);
  // Past the fade-in and the server's burst of what came before.
  std::this_thread::sleep_for(5s);
  const auto heard = test::listen(server, 2000ms, "/radio");
  EXPECT_NEAR(test::pitch(heard), 440, 10);

  tx.signal(SIGTERM);
  const auto r = tx.wait(15s);
  ASSERT_EQ(r.status, 0) << r.err;
  const auto messages = logMessages(r.err);
  EXPECT_TRUE(hasMessage(messages, "Silencio al aire: no sale sonido desde hace 20 s.")) << r.err;
}

}  // namespace
}  // namespace zc
