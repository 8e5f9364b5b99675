// Reaching more listeners than one server carries: a second Icecast relays
// the station's mount (tests/fixtures/icecast-relay.xml, the configuration
// the README shows). The station streams to its main server only; a listener
// on the relay hears the programme, and the relay shows its titles.

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/sample.h"
#include "media/source.h"
#include "media/test_audio.h"
#include "tests/support/cli.h"
#include "tests/support/desktop.h"
#include "tests/support/icecast.h"
#include "tests/support/listener.h"
#include "tests/support/stream_helpers.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::IcecastServer;
using test::TempDir;

// What GET path on a loopback port sends back within `d` (the whole reply
// when the server closes first), headers included.
std::string fetchFromLoopback(int port, const std::string& path, std::chrono::milliseconds d) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string got;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    test::sendText(fd, "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
    got = test::readFor(fd, d);
  }
  ::close(fd);
  return got;
}

std::string replyBody(const std::string& reply) {
  const size_t body = reply.find("\r\n\r\n");
  if (!reply.starts_with("HTTP/1.0 200") || body == std::string::npos) return "";
  return reply.substr(body + 4);
}

// The example relay configuration, filled in for this machine and run.
class RelayIcecast {
 public:
  RelayIcecast(int stationPort, const std::string& mount) : port_(test::freePortPair()) {
    std::ifstream in(std::string(ZC_SOURCE_DIR) + "/tests/fixtures/icecast-relay.xml");
    std::stringstream text;
    text << in.rdbuf();
    std::string config = text.str();
    const std::string logDir = dir_.file("log");
    std::filesystem::create_directory(logDir);
    std::string changeOwner;
    if (::geteuid() == 0) {
      // Icecast will not run as root: it drops to nobody, who must reach
      // the configuration and write the logs.
      ::chmod(dir_.path().c_str(), 0755);
      const passwd* nobody = ::getpwnam("nobody");
      const group* nogroup = ::getgrnam("nogroup");
      if (nobody == nullptr || nogroup == nullptr ||
          ::chown(logDir.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0)
        ADD_FAILURE() << "the log folder cannot be given to nobody";
      changeOwner = "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
    }
    const std::pair<std::string, std::string> fields[] = {
        {"@PORT@", std::to_string(port_)},
        {"@STATION_HOST@", "127.0.0.1"},
        {"@STATION_PORT@", std::to_string(stationPort)},
        {"@STATION_MOUNT@", mount},
        {"@ADMIN_PASSWORD@", "admin-del-relevo"},
        {"@LOGDIR@", logDir},
        {"@CHANGEOWNER@", changeOwner},
    };
    for (const auto& [name, value] : fields) {
      for (size_t at; (at = config.find(name)) != std::string::npos;) config.replace(at, name.size(), value);
    }
    // Every field of the example is filled in (the comment names them too).
    const std::string body = config.substr(config.find("-->"));
    EXPECT_FALSE(std::regex_search(body, std::regex("@[A-Z_]+@"))) << body;
    test::writeFile(dir_.file("icecast.xml"), config);
    ::chmod(dir_.file("icecast.xml").c_str(), 0644);
  }
  ~RelayIcecast() { test::stopProcess(pid_); }
  RelayIcecast(const RelayIcecast&) = delete;
  RelayIcecast& operator=(const RelayIcecast&) = delete;

  bool Start() {
    const int out = ::open(dir_.file("icecast.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_ = test::spawnProcess({"icecast2", "-c", dir_.file("icecast.xml")}, {}, out);
    ::close(out);
    return pid_ > 0 && test::waitUntil([&] { return !Get("/style.css").empty(); }, 10s);
  }
  int Port() const { return port_; }
  std::string Get(const std::string& path) const { return replyBody(fetchFromLoopback(port_, path, 2s)); }
  std::string ErrorLog() const {
    const auto bytes = test::readFile(dir_.file("log/error.log"));
    return {bytes.begin(), bytes.end()};
  }

 private:
  TempDir dir_;
  int port_;
  pid_t pid_ = -1;
};

// The mount's entry in a server's status ({} while it has no source).
json mountStatus(const std::string& statusJson) {
  const json doc = json::parse(statusJson, nullptr, false);
  if (doc.is_discarded() || !doc.contains("icestats") || !doc["icestats"].contains("source"))
    return json::object();
  const json& source = doc["icestats"]["source"];
  return source.is_array() ? source.at(0) : source;
}

std::string titleOf(const json& mount) { return mount.value("title", ""); }

// What a listener of `mount` on `port` hears during `d`, decoded.
std::vector<int16_t> hearOnLoopback(int port, const std::string& mount, std::chrono::milliseconds d) {
  const std::string got = fetchFromLoopback(port, mount, d);
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200")) << got.substr(0, 200);
  return test::decodeMp3Bytes(replyBody(got));
}

// A pure tone in both channels, as a 16-bit 44.1 kHz WAV.
std::vector<uint8_t> relayToneWav(double seconds, double hz) {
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

TEST(IcecastRelay, ListenersOnTheRelayHearTheProgrammeAndItsTitles) {
  if (!test::haveIcecast()) return;
  IcecastServer main;
  ASSERT_TRUE(main.Start());
  // Up before the station goes on air, as a relay runs for good: it takes
  // the mount at its next try.
  RelayIcecast relay(main.Port(), "/radio");
  ASSERT_TRUE(relay.Start()) << relay.ErrorLog();

  TempDir station;
  const std::string first = station.file("Primera canción.wav");
  const std::string second = station.file("Segunda canción.wav");
  test::writeFile(first, relayToneWav(10, 1000));
  test::writeFile(second, relayToneWav(6, 500));
  std::filesystem::create_directories(station.file("config/Zorzalcast"));
  const json cfg = {{"Server",
                     {{"Host", "127.0.0.1"},
                      {"Port", main.Port()},
                      {"Mount", "/radio"},
                      {"User", "source"},
                      {"Password", IcecastServer::kSourcePassword},
                      {"Bitrate", 128}}},
                    {"Playlist", {first, second}}};
  test::writeFile(station.file("config/Zorzalcast/config.json"), cfg.dump());
  test::CliOutcome run;
  std::jthread transmit([&] {
    run = test::runCli({"transmit", "--seconds", "14"},
                       "XDG_CONFIG_HOME=" + test::shellQuote(station.file("config")) + " TZ=UTC");
  });

  const auto relayMount = [&] { return mountStatus(relay.Get("/status-json.xsl")); };
  // The relay's try interval (5 s) and the station's start-up.
  ASSERT_TRUE(test::waitUntil([&] { return titleOf(relayMount()) == "Primera canción"; }, 10s))
      << relayMount().dump() << "\n"
      << relay.ErrorLog();
  const auto heardFirst = hearOnLoopback(relay.Port(), "/radio", 1500ms);
  ASSERT_GT(heardFirst.size(), size_t{2 * kSampleRate}) << "a second or more, with the relay's burst";
  EXPECT_NEAR(test::pitch(heardFirst), 1000, 10);
  // The station's line carries one listener, whatever the relay has.
  EXPECT_EQ(mountStatus(main.Get("/status-json.xsl")).value("listeners", -1), 1);

  // The next track's title reaches the relay with its audio.
  ASSERT_TRUE(test::waitUntil([&] { return titleOf(relayMount()) == "Segunda canción"; }, 12s))
      << relayMount().dump();
  const auto heardSecond = hearOnLoopback(relay.Port(), "/radio", 1500ms);
  // The relay's burst on connect is a few seconds of the first track; the
  // last second heard is the second one's.
  ASSERT_GT(heardSecond.size(), size_t{2 * kSampleRate});
  EXPECT_NEAR(test::pitch(heardSecond, 0, heardSecond.size() / 2 - kSampleRate), 500, 10);

  transmit.join();
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_GT(json::parse(run.out).value("stream_bytes", int64_t{0}), 0);
}

}  // namespace
}  // namespace zc
