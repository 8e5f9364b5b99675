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
#include "settings/archive_settings.h"
#include "settings/level_settings.h"
#include "settings/silence_settings.h"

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
  std::vector<OutputConfig> Outputs;  // outputs after the first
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
  SilenceSettings Silence;            // absent from the file while all default
  // Absent from the file while they hold these defaults.
  NowPlayingSettings NowPlaying;
  std::string PlayLog;            // the play log's folder; empty: no play log
  bool RecSplit = false;          // a new recording file on each full hour
  std::string RecFormat = "mp3";  // kRecFormatMp3 or kRecFormatFlac
  LevelSettings Level;            // a new installation turns it on (FirstStartConfig)
  int Crossfade = 0;              // seconds the songs overlap, 0 … kCrossfadeMaxSeconds; 0: none
  bool SkipSilence = false;       // the silence at a song's start and end is left out
  bool HideLoudness = false;      // the playlist's "Volumen" column hidden by the presenter

  // Not a key of its own: the server password as the file holds it when it
  // could not be opened here (the key is missing, damaged or another's: a
  // second XDG_DATA_HOME, a settings file synced from another machine).
  // Server.Password is then empty, and while it stays empty SaveConfig writes
  // this text back unchanged, so the password is not lost and a key restored
  // later still opens it. A password the user types replaces it; to store no
  // password at all, clear this too.
  std::string SealedPassword;
  // Each output after the first keeps its own in OutputConfig::SealedPassword.

  bool operator==(const Config&) const = default;
};

// What a save that wrote the file has to tell.
struct SaveReport {
  // Empty, or why the server password was left out of the file (the key
  // could not be made or read): a Spanish sentence for the log. Everything
  // else was saved. The same sentence comes back at every save while its
  // cause lasts: log it when it differs from the last one logged.
  std::string Warning;
};

// What a load has to tell.
struct LoadReport {
  // There was no settings file at all: a new installation (FirstStartConfig).
  bool NoFile = false;
  // Empty, or Spanish sentences for the log: the file was damaged (cut
  // short, garbage, a number no double holds) or listed more servers than
  // the program takes, what was read of it, and where the copy of the
  // original was kept.
  std::string Warning;
};

// $XDG_CONFIG_HOME (or ~/.config)/Zorzalcast/config.json; "." stands in for
// the configuration folder when it cannot be determined.
std::string configPath();

// The settings from configPath(); defaults for whatever is missing or wrong.
// A damaged file is read as far as it can be and first copied beside itself
// as config.json.dañado-AAAAMMDD-HHMMSS (never over an earlier copy; the same
// damage is copied once), so the next save cannot lose it; the report says so.
// A file listing more than kMaxOutputs servers keeps the first ones and is
// copied the same way. Passwords that cannot be opened here come back empty,
// their sealed text kept aside (SealedPassword, each output's SealedPassword).
Config LoadConfig(LoadReport& report);
Config LoadConfig();

// What a new installation starts with: the defaults, with levelling on. A
// file without the key (written before levelling existed) keeps it off, so
// only a start without any settings file gets this.
Config FirstStartConfig();

// Writes the settings to configPath(). The passwords go in sealed (see
// SealedPassword); when they cannot be sealed the rest is written all the
// same and the report says why. The error (the file could not be written) is
// ignored by every caller: the settings stay in memory and the next save
// tries again.
Result<SaveReport> SaveConfig(const Config& config);

}  // namespace zc
