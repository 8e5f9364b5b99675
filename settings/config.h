#pragma once

// The settings file: one JSON object in the user's configuration folder.
// Reading is lenient and never fails; writing produces one exact format and
// replaces the file atomically.

#include <optional>
#include <string>
#include <vector>

#include "broadcast/server_config.h"
#include "common/result.h"
#include "dsp/settings.h"

namespace zc {

// What to restore after an update restart.
struct ResumeState {
  bool OnAir = false;
  bool Playing = false;
  int Track = 0;

  bool operator==(const ResumeState&) const = default;
};

struct Config {
  ServerConfig Server;
  int MusicVol = 80;
  int MicVol = 80;
  int Master = 90;
  bool Duck = true;
  bool MonitorMic = false;
  bool MuteOut = false;
  bool Dark = false;
  std::string RecDir;            // empty = the default recordings folder
  bool PCAudio = false;          // kept and written back; nothing uses it
  int PCVol = 80;                // kept and written back; nothing uses it
  int SpeakerVol = 100;
  int DuckLevel = 25;
  int MonitorVol = 80;
  std::optional<ProcSettings> Proc;
  std::optional<ResumeState> Resume;
  std::optional<MicFXSettings> MicFX;
  bool Repeat = false;
  int InDevice = 0;
  int OutDevice = 0;
  std::vector<std::string> Playlist;  // empty is written as null

  bool operator==(const Config&) const = default;
};

// $XDG_CONFIG_HOME (or ~/.config)/Zorzalcast/config.json; "." stands in for
// the configuration folder when it cannot be determined.
std::string configPath();

// The settings from configPath(); defaults for whatever is missing or wrong.
Config LoadConfig();

// Writes the settings to configPath(). Every caller ignores the error: the
// settings stay in memory and the next save tries again.
Result<void> SaveConfig(const Config& config);

}  // namespace zc
