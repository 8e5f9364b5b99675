// The window thread's own costs, in one process on Qt's offscreen platform
// (no X server, no sound server: the station runs on its clock):
//   tick      one refresh with every label changing and the live widgets
//             repainted (the refresh plus the paint it causes)
//   list      refreshList over a 10 000-track playlist, and the memory each
//             track costs (engine entries plus the window's snapshot)
// Prints medians and ranges.
//
//   QT_QPA_PLATFORM=offscreen build/bench/zc_refresh_bench

#include <QApplication>
#include <QLabel>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/playlist_control.h"
#include "app/session_control.h"
#include "tests/support/tempdir.h"
#include "ui/controls.h"
#include "ui/main_window.h"
#include "ui/player_view.h"
#include "ui/status_view.h"

using namespace std::chrono_literals;

namespace {

struct Stat {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  std::string text(const char* fmt) const {
    std::vector<double> s = v;
    std::sort(s.begin(), s.end());
    char buf[160];
    char a[40], b[40], c[40];
    std::snprintf(a, sizeof a, fmt, s[s.size() / 2]);
    std::snprintf(b, sizeof b, fmt, s.front());
    std::snprintf(c, sizeof c, fmt, s.back());
    std::snprintf(buf, sizeof buf, "%s (%s – %s)", a, b, c);
    return buf;
  }
};

long rssKiB() {
  std::ifstream f("/proc/self/status");
  for (std::string line; std::getline(f, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

void settle(std::chrono::milliseconds d) {
  const auto end = std::chrono::steady_clock::now() + d;
  while (std::chrono::steady_clock::now() < end) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(2ms);
  }
}

}  // namespace

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  zc::test::TempDir home;
  setenv("XDG_CONFIG_HOME", home.file("config").c_str(), 1);
  setenv("XDG_DATA_HOME", home.file("data").c_str(), 1);
  setenv("PULSE_SERVER", ("unix:" + home.file("none")).c_str(), 1);
  QApplication qapp(argc, argv);
  auto* app = new zc::App;  // never destroyed, as in the program
  if (!app->start({})) return 1;
  settle(500ms);

  // One tick in which every label changes and every live widget repaints:
  // the state text flips, the meter's hold is reset so its bars move, and
  // the paint the refresh scheduled is run at once.
  // The four live widgets, found by name once: meter, progress bar, on-air
  // indicator, record button.
  std::vector<QWidget*> live;
  for (const char* name : {"Nivel", "Progreso", "Estado del aire"})
    for (auto* c : app->mw->findChildren<zc::Canvas*>())
      if (c->name == QLatin1String(name)) live.push_back(c);
  live.push_back(app->mw->findChild<zc::RecButton*>());
  Stat tick;
  for (int i = 0; i < 400; ++i) {
    app->session->stateText = i % 2 ? "Conectando…" : "Desconectado";
    app->mw->status().resetHold();
    app->mw->player().setNowPlaying(QString::number(i), QString::number(i));
    app->mw->player().setTime(QString::number(i));
    app->mw->status().setStats(QString::number(i));
    const auto t0 = std::chrono::steady_clock::now();
    app->tick();
    for (QWidget* w : live) w->repaint();
    tick.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  std::printf("tick con todo cambiando y repintado: %s ms\n", tick.text("%.3f").c_str());

  // A 10 000-track playlist (names only: nothing to probe on disk).
  const long before = rssKiB();
  std::vector<std::string> paths;
  for (int i = 0; i < 10000; ++i) paths.push_back(home.file("Artista " + std::to_string(i) + " - Canción.mp3"));
  app->st->engine->AddAt(paths, -1);
  app->st->engine->WaitIdleFor(60s);
  settle(300ms);
  Stat list;
  for (int i = 0; i < 15; ++i) {
    const auto t0 = std::chrono::steady_clock::now();
    app->playlist->refreshList();
    QApplication::processEvents();
    list.add(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  const long after = rssKiB();
  std::printf("refreshList con 10 000 pistas: %s ms\n", list.text("%.2f").c_str());
  std::printf("memoria por pista (motor + ventana): %.0f bytes\n", (after - before) * 1024.0 / 10000.0);
  std::fflush(stdout);
  std::_Exit(0);
}
