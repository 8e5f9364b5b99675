/*
 * Carries the mixer and levelling values from the settings into the engine. The member pointers in
 * kMixerSettings let the same few functions read, store and copy any row, and the engine's fields
 * are written only inside Engine::Set.
 */
#include "station/engine_config.h"

#include "media/loudness.h"

namespace zc {

namespace {

// Converted before dividing, as 50 / 100 in integers would be 0. Not clamped: 140 gives 1.4.
float factor(int percent) { return static_cast<float>(percent) / 100.0f; }

// The settings file and the window offer the range the engine levels within.
static_assert(LevelSettings::kTargetMin == kLevelTargetMin && LevelSettings::kTargetMax == kLevelTargetMax &&
              LevelSettings::kTargetDefault == kLevelTargetDefault);

void copyLevelling(Engine& e, const Config& cfg) {
  e.Level = cfg.Level.On;
  e.LevelTarget = static_cast<float>(cfg.Level.Target);
  e.Crossfade = static_cast<float>(cfg.Crossfade);
  e.SkipSilence = cfg.SkipSilence;
}

// Testing the settings half of a pair is enough, because a row fills both halves.
void copy(Engine& e, const Config& cfg, const MixerSetting& s) {
  if (s.level) e.*s.gain = factor(cfg.*s.level);
  if (s.flag) e.*s.on = cfg.*s.flag;
}

}  // namespace

const MixerSetting* findMixerSetting(std::string_view key) {
  for (const MixerSetting& s : kMixerSettings)
    if (key == s.key) return &s;
  return nullptr;
}

// A row without a level must have a flag, which is read unchecked.
int mixerValue(const Config& cfg, const MixerSetting& s) {
  if (s.level) return cfg.*s.level;
  return cfg.*s.flag ? 1 : 0;
}

// A switch keeps only zero or not: 5 reads back as 1.
void setMixerValue(Config& cfg, const MixerSetting& s, int value) {
  if (s.level) cfg.*s.level = value;
  if (s.flag) cfg.*s.flag = value != 0;
}

void applyEngineCfg(Engine& engine, const Config& cfg) {
  engine.Set([&cfg](Engine& e) {
    for (const MixerSetting& s : kMixerSettings) copy(e, cfg, s);
    copyLevelling(e, cfg);
  });
}

void applyLevelling(Engine& engine, const Config& cfg) {
  engine.Set([&cfg](Engine& e) { copyLevelling(e, cfg); });
}

// The key is looked up before anything is written, and cfg is stored first because copy reads from
// it.
bool setMixer(Config& cfg, Engine& engine, std::string_view key, int value) {
  const MixerSetting* s = findMixerSetting(key);
  if (!s) return false;
  setMixerValue(cfg, *s, value);
  engine.Set([&cfg, s](Engine& e) { copy(e, cfg, *s); });
  return true;
}

}  // namespace zc
