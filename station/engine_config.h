#pragma once

#include <array>
#include <string_view>

#include "engine/engine.h"
#include "settings/config.h"

namespace zc {

// One mixer setting: its key (the settings file's name, also the name the
// window's control is registered under), where it lives in the settings and
// in the engine. A level is stored in percent and reaches the engine as a
// factor; a switch is copied as is. Exactly one of the two pairs is set.
struct MixerSetting {
  const char* key;
  int Config::*level = nullptr;
  float Engine::*gain = nullptr;
  bool Config::*flag = nullptr;
  bool Engine::*on = nullptr;
};

// Every mixer setting the window shows and the engine plays with. A new one
// is a row here and a control registered under its key.
inline const std::array<MixerSetting, 10> kMixerSettings{{
    {"MusicVol", &Config::MusicVol, &Engine::MusicVol},
    {"MicVol", &Config::MicVol, &Engine::MicVol},
    {"Master", &Config::Master, &Engine::Master},
    {"SpeakerVol", &Config::SpeakerVol, &Engine::SpeakerVol},
    {"DuckLevel", &Config::DuckLevel, &Engine::DuckLevel},
    {"MonitorVol", &Config::MonitorVol, &Engine::MonitorVol},
    {"Duck", nullptr, nullptr, &Config::Duck, &Engine::Duck},
    {"MonitorMic", nullptr, nullptr, &Config::MonitorMic, &Engine::MonitorMic},
    {"Repeat", nullptr, nullptr, &Config::Repeat, &Engine::Repeat},
    {"MuteOut", nullptr, nullptr, &Config::MuteOut, &Engine::MuteOut},
}};

// The row for key; nullptr when there is none.
const MixerSetting* findMixerSetting(std::string_view key);
// A setting's stored value: percent, or 0/1 for a switch.
int mixerValue(const Config& cfg, const MixerSetting& s);
void setMixerValue(Config& cfg, const MixerSetting& s, int value);

// Copies the stored volumes (percent → factor) and switches, and the
// levelling and transitions, into the engine, under its lock. PCAudio and
// PCVol are kept in the file but not used.
void applyEngineCfg(Engine& engine, const Config& cfg);
// Levelling (Level), its target, the fade between songs (Crossfade, in
// seconds) and SkipSilence alone, under the engine's lock: what the
// "Volumen y transiciones" window changes.
void applyLevelling(Engine& engine, const Config& cfg);
// One setting changed: stored in cfg, then applied to the engine under its
// lock. False (nothing changed) for an unknown key.
bool setMixer(Config& cfg, Engine& engine, std::string_view key, int value);

}  // namespace zc
