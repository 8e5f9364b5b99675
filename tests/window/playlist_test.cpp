// The playlist and the theme as a person uses them: rows dragged with the
// mouse, files dropped from another program through the X server's
// drag-and-drop, and the day/night switch recolouring the window in place.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/presenter.h"
#include "tests/support/tempdir.h"

// Drives the real window on a private X desktop with xdotool and checks it from outside, in one
// long test whose steps build on each other. Widgets are located through the accessibility
// listing, turned into screen boxes and used as mouse targets or pixel probes. The listing is
// taken again before each step that aims at a row, because earlier steps move the rows. Log
// messages confirm each file drop, and the settings read after a normal exit confirm the final
// order and theme.
extern char** environ;

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::Desktop;
using test::Presenter;
using test::shellQuote;
constexpr const char* kApp = test::kAppName;

// Screen pixels with x,y at the top left; the centres use integer division, so x=10 and w=5 give
// cx 12.
struct Box {
  int x = 0, y = 0, w = 0, h = 0;
  int cx() const { return x + w / 2; }
  int cy() const { return y + h / 2; }
};

// The screen box of the object called `name` (with `role`), from the
// accessibility listing: role<TAB>name<TAB>states<TAB>x,y,w,h<TAB>value.
Box boxOf(const std::string& listing, const std::string& name, const std::string& role) {
  std::istringstream lines(listing);
  for (std::string line; std::getline(lines, line);) {
    // Splitting on tabs keeps empty middle fields, so the box stays at index 3 even when an object
    // has no states.
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    // The size check comes first because f[1] and f[3] are read after it; an empty role matches
    // every role.
    if (f.size() < 4 || f[1] != name || (!role.empty() && f[0] != role)) continue;
    Box b;
    // A line whose box doesn't parse into four numbers is passed over and the search goes on; the
    // first good match wins.
    if (std::sscanf(f[3].c_str(), "%d,%d,%d,%d", &b.x, &b.y, &b.w, &b.h) == 4) return b;
  }
  // A non-fatal failure: the test goes on with an all-zero box, so later mouse steps then aim at
  // the screen's corner.
  ADD_FAILURE() << "no " << role << " called " << name << " in\n" << listing;
  return {};
}

// The colour of one screen pixel as "r,g,b".
std::string pixel(const Desktop& desk, const std::string& shot, int x, int y) {
  // ImageMagick's fx gives channels from 0 to 1, so each is scaled by 255 and cut to an integer:
  // pure white reads "255,255,255".
  std::string p = desk.capture("convert " + shot + " -format '%[fx:int(255*p{" + std::to_string(x) + "," +
                               std::to_string(y) + "}.r)],%[fx:int(255*p{" + std::to_string(x) + "," +
                               std::to_string(y) + "}.g)],%[fx:int(255*p{" + std::to_string(x) + "," +
                               std::to_string(y) + "}.b)]' info:");
  while (!p.empty() && (p.back() == '\n' || p.back() == ' ')) p.pop_back();
  return p;
}

std::string logText(const Desktop& desk) { return desk.atspi(std::string("value ") + kApp + " Registro"); }

TEST(WindowPlaylist, RowDragFileDropAndThemeInPlace) {
  // A missing tool fails this test instead of skipping it.
  ASSERT_TRUE(test::haveDesktop()) << "Xvfb, xdotool, AT-SPI or ImageMagick missing";
  Desktop desk;
  ASSERT_TRUE(desk.start(1280, 800)) << desk.error();
  test::TempDir noSound;
  // Nothing creates a socket at this path, so the program runs without a sound server.
  Presenter p(desk, "unix:" + noSound.file("none"));
  for (const char* name : {"uno", "dos", "tres", "cuatro", "cinco"}) p.addTrack(std::string(name) + ".wav", 2, 440);
  ASSERT_TRUE(p.start()) << p.log();
  std::this_thread::sleep_for(500ms);

  // Row "uno" dragged with the mouse onto row "cuatro": it goes there.
  {
    const std::string listing = desk.atspi(std::string("list ") + kApp);
    const Box from = boxOf(listing, "uno", "table cell");
    const Box to = boxOf(listing, "cuatro", "table cell");
    desk.xdotool("mousemove " + std::to_string(from.cx()) + " " + std::to_string(from.cy()) + " mousedown 1");
    // The pointer moves in small steps because toolkits start a drag only after the pressed mouse
    // has travelled some distance.
    for (int step = 1; step <= 6; ++step) {
      // Aims at about three quarters of the target row's height, and step 6 lands exactly there:
      // from 100 to 220 the stops are 120, 140, up to 220.
      const int y = from.cy() + (to.cy() + to.h / 4 - from.cy()) * step / 6;
      desk.xdotool("mousemove " + std::to_string(from.cx()) + " " + std::to_string(y));
      std::this_thread::sleep_for(60ms);
    }
    desk.xdotool("mouseup 1");
    std::this_thread::sleep_for(300ms);
  }

  // Two files dropped from another program on the upper half of row 2.
  const std::string extra1 = p.dir.file("seis.wav"), extra2 = p.dir.file("siete.wav"), notes = p.dir.file("notas.txt");
  std::filesystem::copy_file(p.dir.file("uno.wav"), extra1);
  std::filesystem::copy_file(p.dir.file("uno.wav"), extra2);
  test::writeFile(notes, "hola");
  auto dropFrom = [&](const std::vector<std::string>& files, int x, int y) {
    // With exec the shell is replaced by the drag source, so the pid from posix_spawn is the one
    // that SIGTERM must reach.
    std::string cmd = "exec env " + desk.env() + " " + ZC_DRAG_SOURCE;
    for (const auto& f : files) cmd += " " + shellQuote(f);
    const std::string out = p.dir.file("drag.out");
    cmd += " >" + out + " 2>&1";
    pid_t src = -1;
    const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
    posix_spawn(&src, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
    // Waits up to 5 seconds (100 times 50 ms) for the source to print something.
    for (int i = 0; i < 100 && test::readFile(out).empty(); ++i) std::this_thread::sleep_for(50ms);
    // --sync blocks until the window exists; each source is killed and reaped at the end of its
    // drop, so its window doesn't linger for the next search.
    const std::string srcWin = desk.xdotool("search --sync --name 'Origen de arrastre'");
    const std::string geometry = desk.xdotool("getwindowgeometry --shell " + srcWin.substr(0, srcWin.find('\n')));
    // stoi stops at the line's end after "X="; the 40 pixels put the press inside the source
    // window rather than on its corner.
    const int sx = std::stoi(geometry.substr(geometry.find("X=") + 2)) + 40;
    const int sy = std::stoi(geometry.substr(geometry.find("Y=") + 2)) + 40;
    desk.xdotool("mousemove " + std::to_string(sx) + " " + std::to_string(sy) + " mousedown 1");
    std::this_thread::sleep_for(200ms);
    for (int step = 1; step <= 8; ++step) {
      desk.xdotool("mousemove " + std::to_string(sx + (x - sx) * step / 8) + " " +
                   std::to_string(sy + (y - sy) * step / 8));
      std::this_thread::sleep_for(80ms);
    }
    std::this_thread::sleep_for(200ms);
    desk.xdotool("mouseup 1");
    std::this_thread::sleep_for(500ms);
    ::kill(src, SIGTERM);
    ::waitpid(src, nullptr, 0);
  };
  {
    const std::string listing = desk.atspi(std::string("list ") + kApp);
    const Box third = boxOf(listing, "tres", "table cell");  // row 2 after the move: dos, tres, ...
    // A quarter of the way down is the upper half: in a row 24 high, 6 pixels below its top.
    dropFrom({extra1, extra2}, third.cx(), third.y + third.h / 4);
  }
  EXPECT_NE(logText(desk).find("2 canciones agregadas en la posición 2."), std::string::npos) << logText(desk);
  // On the lower half of a row too, files land where the mark is: in that
  // row's place, not after it.
  const std::string extra3 = p.dir.file("ocho.wav");
  std::filesystem::copy_file(p.dir.file("uno.wav"), extra3);
  {
    const std::string listing = desk.atspi(std::string("list ") + kApp);
    const Box first = boxOf(listing, "dos", "table cell");  // row 1 after the move
    // Three quarters down is the lower half, 18 pixels in a row 24 high.
    dropFrom({extra3}, first.cx(), first.y + first.h * 3 / 4);
  }
  EXPECT_NE(logText(desk).find("1 canción agregada en la posición 1."), std::string::npos) << logText(desk);
  {
    const std::string listing = desk.atspi(std::string("list ") + kApp);
    const Box table = boxOf(listing, "Lista de reproducción", "table");
    // Aims near the table's bottom edge rather than at a row; the refused file must also be absent
    // from the saved order below.
    dropFrom({notes}, table.cx(), table.y + table.h - 20);
  }
  EXPECT_NE(logText(desk).find("Esos archivos no son MP3 ni WAV."), std::string::npos) << logText(desk);

  // Night and day: the section panel, the table and the log box change
  // colour in place.
  {
    const std::string listing = desk.atspi(std::string("list ") + kApp);
    const Box table = boxOf(listing, "Lista de reproducción", "table");
    const Box log = boxOf(listing, "Registro", "text");
    const Box header = boxOf(listing, "Servidor", "label");
    // Points just inside edges or beside a label, to read background instead of text; both
    // pictures are probed at the same places, so the theme switch must not shift the layout.
    auto probe = [&](const std::string& shot) {
      return std::vector<std::string>{pixel(desk, shot, header.x - 5, header.cy()),
                                      pixel(desk, shot, table.cx(), table.y + table.h - 8),
                                      pixel(desk, shot, log.x + 3, log.y + log.h - 4)};
    };
    const std::string day = p.dir.file("dia.png"), night = p.dir.file("noche.png");
    ASSERT_TRUE(desk.screenshot(day));
    desk.atspi(std::string("press ") + kApp + " " + shellQuote("Modo día / noche"));
    std::this_thread::sleep_for(600ms);
    ASSERT_TRUE(desk.screenshot(night));
    EXPECT_EQ(probe(day), (std::vector<std::string>{"255,255,255", "255,255,255", "241,243,247"}));
    EXPECT_EQ(probe(night), (std::vector<std::string>{"27,31,41", "27,31,41", "38,43,55"}));
  }

  // Closes the window as a user would and waits for exit code 0 before the saved settings are
  // read.
  desk.capture(std::string("/usr/bin/python3 ") + ZC_TESTS_DIR + "/gui/close_window.py " + p.window);
  ASSERT_EQ(p.waitExit(8000ms), 0) << p.log();
  const nlohmann::json saved = p.saved();
  std::vector<std::string> order;
  // stem() drops folder and extension, so a path ending in "ocho.wav" becomes "ocho".
  for (const auto& entry : saved["Playlist"]) order.push_back(std::filesystem::path(entry.get<std::string>()).stem());
  // The moves add up: "uno" dragged past "cuatro" gives dos, tres, cuatro, uno, cinco; "seis" and
  // "siete" go in before "tres", then "ocho" before "dos".
  EXPECT_EQ(order, (std::vector<std::string>{"ocho", "dos", "seis", "siete", "tres", "cuatro", "uno", "cinco"}));
  EXPECT_EQ(saved["Dark"], true);
}

}  // namespace
}  // namespace zc
