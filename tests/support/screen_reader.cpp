/*
 * Runs Orca and speech-dispatcher as child processes in a private folder and turns Orca's growing
 * debug file into a list of utterances. start() prepares the folder, spawns the speech server and
 * then Orca, and returns once a first utterance has been read. After that readNew() appends each
 * new utterance to all_, while heard_ counts how many of them have been handed out. step() passes
 * over what is already there, sends a key and lets listen() collect what follows. No thread reads
 * in the background: the file is looked at only while one of these methods runs.
 */
#include "tests/support/screen_reader.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>


namespace zc::test {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The text of one "SPEECH OUTPUT: 'text'{...}" line of Orca's debug file.
bool utterance(const std::string& line, std::string& out) {
  static const std::string tag = "SPEECH OUTPUT: '";
  const size_t at = line.find(tag);
  if (at == std::string::npos) return false;
  const size_t from = at + tag.size();
  // The closing quote is sought from the end of the line, so an apostrophe inside the spoken text
  // does not cut it short. If the only quote left is the one that ends the tag, `to` falls below
  // `from` and the line is refused.
  size_t to = line.rfind("'{");
  if (to == std::string::npos || to < from) to = line.rfind("' {");
  if (to == std::string::npos || to < from) to = line.rfind('\'');
  if (to == std::string::npos || to < from) return false;
  out = line.substr(from, to - from);
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return true;
}

// PIDs of the processes (other than those listed) whose environment holds
// `entry` exactly: what D-Bus activated on a private bus.
std::vector<pid_t> processesWith(const std::string& entry) {
  std::vector<pid_t> found;
  DIR* d = ::opendir("/proc");
  if (!d) return found;
  while (dirent* e = ::readdir(d)) {
    // Entries of /proc that are not processes, such as "self", give 0 and are passed over.
    const pid_t pid = std::atoi(e->d_name);
    if (pid <= 0 || pid == ::getpid()) continue;
    // Variables in environ end in a NUL byte, not a newline. If the file cannot be opened the loop
    // below gets nothing, and that process is left out.
    std::ifstream f(std::string("/proc/") + e->d_name + "/environ", std::ios::binary);
    std::string var;
    while (std::getline(f, var, '\0')) {
      if (var == entry) {
        found.push_back(pid);
        break;
      }
    }
  }
  ::closedir(d);
  return found;
}

}  // namespace

bool haveScreenReader() {
  // Stops at the first tool missing, for which haveTool() has already recorded the failure or the
  // skip.
  for (const char* tool : {"orca", "speech-dispatcher", "espeak-ng", "localedef"}) {
    if (!haveTool(tool)) return false;
  }
  return true;
}

// The part must lie within a single utterance; text that runs over two of them is not found.
bool ScreenReader::Said::has(const std::string& part) const {
  for (const auto& s : speech) {
    if (s.find(part) != std::string::npos) return true;
  }
  return false;
}

std::string ScreenReader::Said::text() const {
  std::string t;
  for (const auto& s : speech) t += s + "\n";
  return t;
}

bool ScreenReader::start() {
  const std::string run = dir_.file("run");
  // The folders come first because writing a file into data/orca below does not create its parent.
  for (const char* sub : {"run", "run/speech-dispatcher", "data/orca", "config", "home", "loc"})
    std::filesystem::create_directories(dir_.file(sub));
  ::chmod(run.c_str(), 0700);
  // Orca's Spanish needs the locale; built here, the system's stays as it is.
  if (test::run("localedef -i es_ES -f UTF-8 " + shellQuote(dir_.file("loc/es_ES.UTF-8")) + " >/dev/null 2>&1") != 0) {
    error_ = "localedef es_ES.UTF-8 falló";
    return false;
  }
  // The debug file is block-buffered unless Orca is told otherwise; this file
  // is read by Orca at start.
  writeFile(dir_.file("data/orca/orca-customizations.py"),
            std::string("from orca import debug\n"
                        "if debug.debugFile:\n"
                        "    debug.debugFile.reconfigure(line_buffering=True)\n"));
  // Both processes get this environment: the test desktop's display and bus, and settings, data
  // and home inside the temporary folder, so the user's own are not used. LOCPATH points to the
  // locale just built.
  const std::vector<std::string> env = {
      "DISPLAY=" + desk_.display(),
      "DBUS_SESSION_BUS_ADDRESS=" + desk_.busAddress(),
      "XDG_RUNTIME_DIR=" + run,
      "XDG_DATA_HOME=" + dir_.file("data"),
      "XDG_CONFIG_HOME=" + dir_.file("config"),
      "HOME=" + dir_.file("home"),
      "LOCPATH=" + dir_.file("loc"),
      "PULSE_SERVER=unix:" + dir_.file("no-sound-server"),
  };
  speechd_ = spawnProcess({"speech-dispatcher", "-s", "-t", "0", "-c", "unix_socket", "-S",
                        run + "/speech-dispatcher/speechd.sock"},
                       env);
  if (speechd_ < 0) {
    error_ = "speech-dispatcher no arrancó";
    return false;
  }
  // At most 100 waits of 50 ms, about 5 s, so that the server's socket is there before Orca looks
  // for it.
  for (int i = 0; i < 100 && !std::filesystem::exists(run + "/speech-dispatcher/speechd.sock"); ++i)
    std::this_thread::sleep_for(50ms);
  std::vector<std::string> orcaEnv = env;
  orcaEnv.push_back("LANG=es_ES.UTF-8");
  orcaEnv.push_back("LC_ALL=es_ES.UTF-8");
  orcaEnv.push_back("ORCA_LANG=es");
  orca_ = spawnProcess({"orca", "--debug-file=" + dir_.file("orca.log")}, orcaEnv);
  if (orca_ < 0) {
    error_ = "orca no arrancó";
    return false;
  }
  // Ready once it has greeted.
  const auto end = Clock::now() + 40s;
  while (Clock::now() < end) {
    readNew();
    if (!all_.empty()) {
      // The greeting counts as handed out, so a later listen() does not return it.
      heard_ = all_.size();
      return true;
    }
    // WNOHANG makes this a mere look. When Orca has ended, the call also reaps it, and its PID may
    // then pass to another process; -1 keeps stopAll() from signalling that one.
    if (::waitpid(orca_, nullptr, WNOHANG) == orca_) {
      orca_ = -1;
      error_ = "orca terminó al arrancar";
      return false;
    }
    std::this_thread::sleep_for(100ms);
  }
  error_ = "orca no habló en 40 s";
  return false;
}

// Reads from offset_ to the end of the file and returns whole lines only, keeping an unfinished
// one in pending_. If "ab\ncd" arrives and later "ef\n", the first call returns "ab\n" and the
// second "cdef\n". A file that does not exist yet gives an empty string.
std::string ScreenReader::readNew() {
  std::ifstream f(dir_.file("orca.log"), std::ios::binary);
  if (!f) return {};
  f.seekg(static_cast<std::streamoff>(offset_));
  std::string chunk((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  offset_ += chunk.size();
  chunk = pending_ + chunk;
  const size_t lastEnd = chunk.rfind('\n');
  if (lastEnd == std::string::npos) {
    pending_ = chunk;
    return {};
  }
  pending_ = chunk.substr(lastEnd + 1);
  chunk.resize(lastEnd + 1);
  std::istringstream lines(chunk);
  for (std::string line; std::getline(lines, line);) {
    std::string said;
    if (utterance(line, said)) all_.push_back(said);
  }
  return chunk;
}

ScreenReader::Said ScreenReader::step(const std::string& xdotoolArgs, const std::string& expect,
                                      std::chrono::milliseconds limit, std::chrono::milliseconds quiet) {
  // The returned log is dropped on purpose, so that the step's own log begins after the key.
  readNew();
  heard_ = all_.size();  // what came before the key belongs to no step
  desk_.xdotool(xdotoolArgs);
  return listen(expect, limit, quiet);
}

ScreenReader::Said ScreenReader::listen(const std::string& expect, std::chrono::milliseconds limit,
                                        std::chrono::milliseconds quiet) {
  Said said;
  const auto start = Clock::now();
  auto lastSpeech = start;
  // With nothing to expect, only the quiet counts, measured from the start of the call.
  bool heard = expect.empty();
  while (Clock::now() - start < limit) {
    said.log += readNew();
    for (; heard_ < all_.size(); ++heard_) {
      said.speech.push_back(all_[heard_]);
      // This is when the utterance was read, not when Orca spoke it. With a quiet of 900 ms, an
      // expected utterance read at 2.0 s and another at 2.5 s end the wait at about 3.4 s.
      lastSpeech = Clock::now();
      if (!heard && all_[heard_].find(expect) != std::string::npos) heard = true;
    }
    if (heard && Clock::now() - lastSpeech >= quiet) break;
    std::this_thread::sleep_for(50ms);
  }
  // Reaching the limit is not reported: the caller has to check what was said with has().
  return said;
}

std::string ScreenReader::transcript() const {
  std::string t;
  for (const auto& s : all_) t += s + "\n";
  return t;
}

std::string ScreenReader::debugFile() const {
  const auto bytes = readFile(dir_.file("orca.log"));
  return std::string(bytes.begin(), bytes.end());
}

void ScreenReader::stopAll() {
  // The guard matters, since kill() with -1 would signal every process the user may signal.
  if (orca_ > 0) {
    ::kill(orca_, SIGTERM);
    // Orca acts on the signal at its next event: give it one.
    desk_.xdotool("key shift");
    stopProcess(orca_, 3000ms);
  }
  stopProcess(speechd_, 2000ms);
  // What the private bus started for Orca (its settings service) lives as
  // long as that bus; stop it by PID rather than leave it behind.
  if (!desk_.busAddress().empty()) {
    for (pid_t pid : processesWith("DBUS_STARTER_ADDRESS=" + desk_.busAddress())) ::kill(pid, SIGTERM);
  }
}

// The desktop is held by reference and still used here, so it must outlive this object. The
// temporary folder is a member and goes only after the processes have been stopped.
ScreenReader::~ScreenReader() { stopAll(); }

}  // namespace zc::test
