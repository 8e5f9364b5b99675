#pragma once

// A real screen reader on a test desktop: Orca speaking Spanish through
// speech-dispatcher and eSpeak NG, with what it says written to its debug
// file and read back here. Orca is driven the way a blind presenter drives
// it, by keys sent to the program with xdotool; each step waits until Orca
// has said what the test expects (or a limit passes) and then for a short
// quiet, and returns everything said since the key.
//
// Every process is started here and stopped by its PID; the helpers that
// D-Bus starts for Orca (the settings service) are found by the desktop's
// bus address in their environment and stopped the same way.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tests/support/desktop.h"
#include "tests/support/tempdir.h"

namespace zc::test {

class ScreenReader {
 public:
  explicit ScreenReader(const Desktop& desk) : desk_(desk) {}
  ~ScreenReader();
  ScreenReader(const ScreenReader&) = delete;
  ScreenReader& operator=(const ScreenReader&) = delete;

  // Builds the Spanish locale Orca's messages need, starts the speech
  // server and Orca, and waits for Orca's greeting. False with error() set
  // on failure.
  //
  // The speech is heard by no one: the speech server gets no sound server.
  // Playing into one, its stop (Orca stops speech at every key) waited up
  // to 30 s for the sound to drain, and Orca with it.
  bool start();
  const std::string& error() const { return error_; }

  // What one step said: the utterances in order, and Orca's log of the
  // step (events included) for checks on focus.
  struct Said {
    std::vector<std::string> speech;
    std::string log;
    bool has(const std::string& part) const;
    std::string text() const;  // the utterances, one a line
  };

  // Sends `xdotoolArgs` ("key Tab", "keydown F9") and listens until an
  // utterance holds `expect` (or `limit` passes) and then until Orca has
  // been quiet for `quiet`. With `expect` empty: only the quiet.
  Said step(const std::string& xdotoolArgs, const std::string& expect = {},
            std::chrono::milliseconds limit = std::chrono::milliseconds(8000),
            std::chrono::milliseconds quiet = std::chrono::milliseconds(900));

  // Listens without a key: until `expect` has been said (since the last
  // step) and Orca has been quiet for `quiet`, or `limit` passes.
  Said listen(const std::string& expect, std::chrono::milliseconds limit, std::chrono::milliseconds quiet);

  // Everything Orca said since it started, one utterance a line.
  std::string transcript() const;
  // Orca's whole debug file (events, timings), for a failure to be read.
  std::string debugFile() const;

 private:
  std::string readNew();
  void stopAll();

  const Desktop& desk_;
  TempDir dir_;
  pid_t speechd_ = -1;
  pid_t orca_ = -1;
  size_t offset_ = 0;  // how far the debug file has been read
  size_t heard_ = 0;  // utterances handed out by step or listen
  std::string pending_;  // a last line read without its end
  std::vector<std::string> all_;
  std::string error_;
};

// True when Orca, speech-dispatcher, eSpeak NG and localedef are installed;
// otherwise the test fails (CI) or is skipped, and the caller returns.
bool haveScreenReader();

}  // namespace zc::test
