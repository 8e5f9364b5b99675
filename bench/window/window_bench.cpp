// The window's costs, measured on the real program on a private desktop
// (Xvfb), PulseAudio and Icecast:
//   start-up   launch → window shown, with a 1 000-track playlist (wall)
//   idle       CPU of the program with its window shown, nothing playing
//   on air     CPU of the program playing, streaming and recording, against
//              `zorzalcast-cli transmit --output --record` doing the same
//   windows    CPU of the program playing, then with the processor window
//              open (live spectrum, curve and meters), then with the
//              microphone effects window open instead
//   outputs    CPU of the program on air to one output, then to four at two
//              bitrates, against `zorzalcast-cli transmit --output` doing
//              the same
// Prints medians (and ranges) of several runs; the machine is shared, so
// only medians and ratios mean anything.
//
//   build/bench/zc_window_bench [runs] [ventanas|cuatro]   (only that part: "cuatro" the outputs)

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/icecast.h"
#include "tests/support/presenter.h"

using namespace std::chrono_literals;
using zc::test::Desktop;
using zc::test::IcecastServer;
using zc::test::Presenter;
using zc::test::PulseDaemon;

namespace {

// User plus system CPU time of a process, in seconds.
double cpuSeconds(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(f, line);
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(line.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Share of one core the process used over `span`.
double cpuShare(pid_t pid, std::chrono::seconds span) {
  const double c0 = cpuSeconds(pid);
  const auto t0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(span);
  const double c1 = cpuSeconds(pid);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return (c1 - c0) / wall;
}

struct Stat {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  double median() {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
  }
  std::string text(const char* fmt) {
    char b[160];
    const double m = median();
    std::snprintf(b, sizeof b, fmt, m);
    std::string s = b;
    std::snprintf(b, sizeof b, fmt, v.front());
    s += std::string(" (") + b;
    std::snprintf(b, sizeof b, fmt, v.back());
    return s + " – " + b + ")";
  }
};

void stop(Presenter& p) {
  if (p.pid <= 0) return;
  ::kill(p.pid, SIGTERM);
  if (p.waitExit(5000ms) < 0) {
    ::kill(p.pid, SIGKILL);
    p.waitExit(2000ms);
  }
}

// Launch → window shown on the screen.
double startup(Desktop& desk, PulseDaemon& pulse, int tracks) {
  Presenter p(desk, pulse);
  const std::string folder = p.dir.file("lista");
  std::filesystem::create_directories(folder);
  const auto wav = zc::test::sineWav(0.2, 440);
  for (int i = 0; i < tracks; ++i) {
    const std::string path = folder + "/pista " + std::to_string(i) + ".wav";
    zc::test::writeFile(path, wav);
    p.cfg["Playlist"].push_back(path);
  }
  zc::test::writeFile(p.dir.file("config/Zorzalcast/config.json"), p.cfg.dump());
  const auto t0 = std::chrono::steady_clock::now();
  p.pid = p.launch();
  double seconds = -1;
  while (std::chrono::steady_clock::now() - t0 < 20s) {
    if (!desk.xdotool("search --onlyvisible --name 'Transmisor de radio'").empty()) {
      seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
      break;
    }
  }
  stop(p);
  return seconds;
}

// Playing a track: the program alone, with the processor window open, and
// with the microphone effects window open.
void processingWindows(Desktop& desk, PulseDaemon& pulse, int runs) {
  Stat playing, proc, mic;
  auto press = [&](const char* name) {
    desk.atspi(std::string("press ") + zc::test::kAppName + " " + zc::test::shellQuote(name));
  };
  for (int i = 0; i < runs; ++i) {
    Presenter p(desk, pulse);
    p.addTrack("musica.wav", 120, 440);
    if (!p.start()) return;
    press("Reproducir / Pausa");
    std::this_thread::sleep_for(2s);
    playing.add(100 * cpuShare(p.pid, 10s));
    press("Procesador (apagado)");
    std::this_thread::sleep_for(2s);
    proc.add(100 * cpuShare(p.pid, 10s));
    press("Cerrar");
    std::this_thread::sleep_for(1s);
    press("Efectos de micrófono");
    std::this_thread::sleep_for(2s);
    mic.add(100 * cpuShare(p.pid, 10s));
    stop(p);
  }
  std::printf("reproduciendo: %s %% de un núcleo\n", playing.text("%.2f").c_str());
  std::printf("reproduciendo con el procesador abierto: %s %% de un núcleo\n", proc.text("%.2f").c_str());
  std::printf("reproduciendo con los efectos de micrófono abiertos: %s %% de un núcleo\n", mic.text("%.2f").c_str());
}

}  // namespace

// CPU of `zorzalcast-cli transmit ARGS` run by the presenter p, over 30 s
// after 4 s of start-up.
double headlessShare(const Presenter& p, const std::string& args) {
  const std::string cmd = "exec env " + p.env() + " " + ZC_CLI_PATH + " transmit " + args + " >/dev/null 2>&1";
  pid_t cli = -1;
  const char* argv[] = {"/bin/sh", "-c", cmd.c_str(), nullptr};
  posix_spawn(&cli, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ);
  std::this_thread::sleep_for(4s);
  const double share = cpuShare(cli, 30s);
  ::kill(cli, SIGTERM);
  ::waitpid(cli, nullptr, 0);
  return share;
}

// On air, playing, to one output and to four (two mounts at 128 kbit/s and
// two at 64 on one server): the window against `zorzalcast-cli transmit
// --output` reading the same settings, each count in turn in every run.
void outputsOnAir(const Desktop& desk, const PulseDaemon& pulse, const IcecastServer& ice, const std::string& mp3,
                  int runs) {
  struct Figures {
    Stat window, headless, ratio;
  };
  Figures one, four;
  const auto server = [&](const char* mount, int bitrate) {
    return zc::test::serverSettings(ice.Port(), mount, bitrate);
  };
  for (int i = 0; i < runs; ++i) {
    for (Figures* f : {&one, &four}) {
      Presenter p(desk, pulse);
      p.cfg["Server"] = server("/uno", 128);
      if (f == &four) {
        p.cfg["Outputs"] = nlohmann::json::array();
        for (const auto& [mount, bitrate] : {std::pair{"/dos", 128}, std::pair{"/tres", 64}, std::pair{"/cuatro", 64}}) {
          auto out = server(mount, bitrate);
          out["On"] = true;
          p.cfg["Outputs"].push_back(out);
        }
      }
      p.cfg["Playlist"].push_back(mp3);
      if (!p.start()) return;
      for (const char* name : {"Reproducir / Pausa", "CONECTAR"})
        desk.atspi(std::string("press ") + zc::test::kAppName + " " + zc::test::shellQuote(name));
      std::this_thread::sleep_for(4s);
      const double w = cpuShare(p.pid, 30s);
      stop(p);
      const double h = headlessShare(p, "--output --seconds 40");
      f->window.add(100 * w);
      f->headless.add(100 * h);
      f->ratio.add(h > 0 ? w / h : 0);
    }
  }
  for (const auto& [f, what] : {std::pair{&one, "un servidor"}, std::pair{&four, "cuatro servidores"}}) {
    std::printf("al aire a %s, ventana: %s %% de un núcleo\n", what, f->window.text("%.2f").c_str());
    std::printf("al aire a %s, transmit --output: %s %% de un núcleo\n", what, f->headless.text("%.2f").c_str());
    std::printf("razón ventana / transmit (%s): %s\n", what, f->ratio.text("%.2f").c_str());
  }
}

std::string testMp3() {
  static zc::test::TempDir dir;
  zc::test::writeFile(dir.file("m.wav"), zc::test::sineWav(240, 440));
  zc::test::run("lame --quiet -b 128 " + dir.file("m.wav") + " " + dir.file("m.mp3"));
  return dir.file("m.mp3");
}

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::string part = argc > 2 ? argv[2] : "";
  const bool onlyWindows = part == "ventanas";
  PulseDaemon pulse;
  IcecastServer ice;
  Desktop desk;
  if (!pulse.start() || !ice.Start() || !desk.start()) {
    std::fprintf(stderr, "no se pudo preparar el escritorio de prueba: %s %s\n", pulse.error().c_str(),
                 desk.error().c_str());
    return 1;
  }

  if (onlyWindows) {
    processingWindows(desk, pulse, runs);
    return 0;
  }
  if (part == "cuatro") {
    outputsOnAir(desk, pulse, ice, testMp3(), runs);
    return 0;
  }

  Stat start;
  for (int i = 0; i < runs; ++i) start.add(startup(desk, pulse, 1000));
  std::printf("arranque con 1000 pistas hasta la ventana visible: %s s\n", start.text("%.3f").c_str());

  Stat idle;
  {
    Presenter p(desk, pulse);
    p.addTrack("musica.wav", 30, 440);
    if (!p.start()) return 1;
    std::this_thread::sleep_for(3s);
    for (int i = 0; i < runs; ++i) idle.add(100 * cpuShare(p.pid, 10s));
    stop(p);
  }
  std::printf("en reposo con la ventana visible: %s %% de un núcleo\n", idle.text("%.2f").c_str());

  // On air and recording: the window against the headless transmitter.
  Stat window, headless, ratio;
  const std::string mp3 = testMp3();
  for (int i = 0; i < runs; ++i) {
    Presenter p(desk, pulse);
    p.cfg["Server"] = {{"Host", "127.0.0.1"},
                       {"Port", ice.Port()},
                       {"Password", IcecastServer::kSourcePassword},
                       {"Mount", "/stream"}};
    p.cfg["Playlist"].push_back(mp3);
    if (!p.start()) return 1;
    for (const char* name : {"Reproducir / Pausa", "CONECTAR", "Grabar"})
      desk.atspi(std::string("press ") + zc::test::kAppName + " " + zc::test::shellQuote(name));
    std::this_thread::sleep_for(4s);
    const double w = cpuShare(p.pid, 30s);
    stop(p);

    const double h = headlessShare(p, "--output --record --seconds 40");
    window.add(100 * w);
    headless.add(100 * h);
    ratio.add(h > 0 ? w / h : 0);
  }
  std::printf("al aire + grabando, ventana: %s %% de un núcleo\n", window.text("%.2f").c_str());
  std::printf("al aire + grabando, transmit --output --record: %s %% de un núcleo\n", headless.text("%.2f").c_str());
  std::printf("razón ventana / transmit: %s\n", ratio.text("%.2f").c_str());
  processingWindows(desk, pulse, runs);
  outputsOnAir(desk, pulse, ice, mp3, runs);
  return 0;
}
