// The desktop's media controls against the real window: playerctl (what a
// sound menu or the media keys use) on the test desktop's session bus reads
// what plays, with its cover, and each of its commands moves the window's
// transport as the buttons do — checked on the window itself, through the
// accessibility bus.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <string_view>
#include <thread>
#include <filesystem>
#include <string>

#include "tests/support/atspi_bus.h"
#include "tests/support/desktop.h"
#include "tests/support/presenter.h"
#include "tests/support/pulse.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::Bus;

struct Player {
  const test::Desktop& desk;
  std::string run(const std::string& args) const {
    std::string out = desk.capture("playerctl -p zorzalcast " + args);
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
  }
  // Waits until playerctl answers `want`; the failure shows its last answer.
  ::testing::AssertionResult says(const std::string& args, const std::string& want) const {
    std::string got;
    if (test::waitUntil([&] { return (got = run(args)) == want; }, 8000ms)) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "playerctl " << args << " said «" << got << "», not «" << want << "»";
  }
};

// A path as a file:// address carries it: UTF-8 bytes and blanks as %XX.
std::string percentEncoded(const std::string& path) {
  std::string out;
  for (const unsigned char c : path) {
    if (std::isalnum(c) || std::string_view("-._~/").find(static_cast<char>(c)) != std::string_view::npos) {
      out += static_cast<char>(c);
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

// The window's "what plays" label: the song, "En pausa · " before it, or
// "Sin reproducción".
bool windowShows(const Bus& bus, const std::string& label) { return bus.listed("label\t" + label + "\t"); }

TEST(WindowMediaKeys, DesktopReadsWhatPlaysAndDrivesTheTransport) {
  if (!test::haveDesktop() || !test::havePulse() || !test::haveTool("playerctl") || !test::haveTool("ffmpeg"))
    return;
  test::PulseDaemon pulse;
  ASSERT_TRUE(pulse.start()) << pulse.error();
  test::Desktop desk;
  ASSERT_TRUE(desk.start(1800, 900)) << desk.error();
  test::Presenter p(desk, pulse);
  // The first song carries its cover in its tag.
  const std::string cover = p.dir.file("tapa.png");
  const std::string first = p.dir.file("Los Zorzales - Canción del río.mp3");
  ASSERT_EQ(test::run("convert -size 40x30 xc:'#c03020' " + test::shellQuote(cover)), 0);
  ASSERT_EQ(test::run("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=60 -i " + test::shellQuote(cover) +
                      " -map 0 -map 1 -c:a libmp3lame -b:a 128k -c:v png -id3v2_version 3 -disposition:v attached_pic " +
                      test::shellQuote(first)),
            0);
  p.cfg["Playlist"].push_back(first);
  p.addTrack("Las Calandrias - Segunda.wav", 60, 550);
  p.addTrack("Tercera sin artista.wav", 60, 660);
  ASSERT_TRUE(p.start()) << p.log();
  const Bus bus{desk};
  const Player player{desk};

  // Offered on the bus as the desktop entry's program, stopped.
  ASSERT_TRUE(test::waitUntil([&] { return desk.capture("playerctl -l").find("zorzalcast") != std::string::npos; },
                              10000ms))
      << desk.capture("playerctl -l") << p.log();
  EXPECT_NE(desk.capture("dbus-send --session --print-reply --dest=org.mpris.MediaPlayer2.zorzalcast "
                         "/org/mpris/MediaPlayer2 org.freedesktop.DBus.Properties.Get "
                         "string:org.mpris.MediaPlayer2 string:DesktopEntry")
                .find("\"zorzalcast\""),
            std::string::npos);
  // (playerctl prints an object path as GLib writes one: in quotes.)
  EXPECT_TRUE(player.says("metadata --format '{{mpris:trackid}}'", "'/org/mpris/MediaPlayer2/TrackList/NoTrack'"));
  EXPECT_EQ(player.run("status"), "Stopped");

  // play: the first song, its tags, length and file, and its cover.
  player.run("play");
  ASSERT_TRUE(windowShows(bus, "Canción del río")) << bus.list();
  EXPECT_TRUE(player.says("status", "Playing"));
  EXPECT_TRUE(player.says("metadata --format '{{xesam:title}}|{{xesam:artist}}'", "Canción del río|Los Zorzales"));
  const std::string length = player.run("metadata mpris:length");
  EXPECT_NEAR(std::stoll(length.empty() ? "0" : length), 60'000'000, 100'000) << length;
  EXPECT_EQ(player.run("metadata xesam:url"),
            "file://" + percentEncoded(first)) << player.run("metadata");
  std::string art;
  ASSERT_TRUE(test::waitUntil([&] { return !(art = player.run("metadata mpris:artUrl")).empty(); }, 10000ms))
      << player.run("metadata") << p.log();
  ASSERT_EQ(art.rfind("file://", 0), 0u) << art;
  EXPECT_EQ(desk.capture("identify -format '%w %h' " + test::shellQuote(art.substr(7))), "40 30") << art;

  // pause, then play-pause: the window's play button pressed each time.
  player.run("pause");
  EXPECT_TRUE(windowShows(bus, "En pausa · Canción del río")) << bus.list();
  EXPECT_TRUE(player.says("status", "Paused"));
  player.run("pause");  // already paused: stays so
  player.run("play-pause");
  EXPECT_TRUE(windowShows(bus, "Canción del río")) << bus.list();
  EXPECT_TRUE(player.says("status", "Playing"));
  player.run("play");  // already playing: goes on
  EXPECT_TRUE(player.says("status", "Playing"));

  // next and previous: the track changes, and with it what the desktop shows
  // (no cover now; a song without an artist has none).
  const std::string firstId = player.run("metadata mpris:trackid");
  // A sound menu learns of a change from the player's signals, not by asking:
  // playerctl --follow prints a line for each.
  const std::string followed = p.dir.file("follow.txt");
  const int followFd = ::open(followed.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ASSERT_GE(followFd, 0);
  pid_t follow = test::spawnProcess(
      {"playerctl", "-p", "zorzalcast", "metadata", "--follow", "--format", "{{status}} {{xesam:title}}"},
      {"DBUS_SESSION_BUS_ADDRESS=" + desk.busAddress()}, followFd);
  ::close(followFd);
  ASSERT_GT(follow, 0);
  std::this_thread::sleep_for(500ms);
  player.run("next");
  const auto followedSays = [&](const std::string& line) {
    return test::waitUntil(
        [&] {
          const auto bytes = test::readFile(followed);
          return std::string(bytes.begin(), bytes.end()).find(line + "\n") != std::string::npos;
        },
        5000ms);
  };
  EXPECT_TRUE(followedSays("Playing Segunda"));
  EXPECT_TRUE(windowShows(bus, "Segunda")) << bus.list();
  EXPECT_TRUE(player.says("metadata --format '{{xesam:title}}|{{xesam:artist}}|{{mpris:artUrl}}'",
                          "Segunda|Las Calandrias|"));
  EXPECT_NE(player.run("metadata mpris:trackid"), firstId);
  player.run("next");
  EXPECT_TRUE(player.says("metadata --format '{{xesam:title}}|{{xesam:artist}}'", "Tercera sin artista|"));
  player.run("previous");
  EXPECT_TRUE(windowShows(bus, "Segunda")) << bus.list();
  EXPECT_TRUE(player.says("metadata xesam:title", "Segunda"));

  // stop: back to the start of the song, which the window and the desktop
  // still show; play starts it again.
  player.run("stop");
  EXPECT_TRUE(player.says("status", "Stopped"));
  EXPECT_TRUE(followedSays("Stopped Segunda"));
  test::stopProcess(follow);
  EXPECT_TRUE(windowShows(bus, "00:00 / 01:00")) << bus.list();
  EXPECT_TRUE(player.says("metadata xesam:title", "Segunda"));
  player.run("play");
  EXPECT_TRUE(player.says("status", "Playing"));
  EXPECT_TRUE(windowShows(bus, "Segunda")) << bus.list();

  ::kill(p.pid, SIGTERM);
  EXPECT_EQ(p.waitExit(8000ms), 0) << p.log();
}

}  // namespace
}  // namespace zc
