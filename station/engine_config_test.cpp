/*
 * Checks that stored settings arrive in a new engine with the right conversion, first all together
 * and then one key at a time. The engine's fields are read inside Engine::Set, the same way they
 * are written.
 */
#include "station/engine_config.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

// Exact comparison works for the factors: 30 / 100.0f rounds to the same float as the literal
// 0.3f.
TEST(Config, AppliesVolumesAndSwitches) {
  Config cfg;
  cfg.MusicVol = 100;
  cfg.MicVol = 50;
  cfg.Master = 75;
  cfg.SpeakerVol = 30;
  cfg.DuckLevel = 10;
  cfg.MonitorVol = 0;
  cfg.Duck = false;
  cfg.MonitorMic = true;
  cfg.Repeat = true;
  cfg.MuteOut = true;
  cfg.Level = {true, -21};
  cfg.Crossfade = 6;
  cfg.SkipSilence = true;
  auto e = NewEngine();
  applyEngineCfg(*e, cfg);
  e->Set([](Engine& x) {
    EXPECT_EQ(x.MusicVol, 1.0f);
    EXPECT_EQ(x.MicVol, 0.5f);
    EXPECT_EQ(x.Master, 0.75f);
    EXPECT_EQ(x.SpeakerVol, 0.3f);
    EXPECT_EQ(x.DuckLevel, 0.1f);
    EXPECT_EQ(x.MonitorVol, 0.0f);
    EXPECT_FALSE(x.Duck);
    EXPECT_TRUE(x.MonitorMic && x.Repeat && x.MuteOut);
    // No mixer row or levelling field covers these, so applying the settings must leave them off.
    EXPECT_FALSE(x.PCAsMic || x.MicFixed || x.MicTalk);
    EXPECT_TRUE(x.Level && x.SkipSilence);
    EXPECT_EQ(x.LevelTarget, -21.0f);
    EXPECT_EQ(x.Crossfade, 6.0f);
  });
  // Back off: a described settings file plays as it always did.
  applyLevelling(*e, Config{});
  e->Set([](Engine& x) {
    EXPECT_FALSE(x.Level || x.SkipSilence);
    EXPECT_EQ(x.LevelTarget, -18.0f);
    EXPECT_EQ(x.Crossfade, 0.0f);
    EXPECT_EQ(x.MusicVol, 1.0f) << "the volumes stay";
  });
}

TEST(Config, OneMixerSettingReachesTheSettingsAndTheEngine) {
  struct Case {
    const char* key;
    int value;
    float gain;  // the engine's factor, for a level
  };
  // MonitorVol at 140 shows that a level above 100 passes through as 1.40 without being cut.
  // Switches have no gain, hence the 0.
  const Case cases[] = {{"MusicVol", 61, 0.61f}, {"Master", 70, 0.70f}, {"MonitorVol", 140, 1.40f},
                        {"Duck", 0, 0}, {"Repeat", 1, 0}, {"MuteOut", 1, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    // A new Config and engine for each case, so that one change cannot hide another.
    Config cfg;
    auto e = NewEngine();
    applyEngineCfg(*e, cfg);
    ASSERT_TRUE(setMixer(cfg, *e, c.key, c.value));
    const MixerSetting* s = findMixerSetting(c.key);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(mixerValue(cfg, *s), c.value);
    e->Set([&](Engine& x) {
      if (s->level) {
        EXPECT_FLOAT_EQ(x.*s->gain, c.gain);
      } else {
        EXPECT_EQ(x.*s->on, c.value != 0);
      }
      // Nothing else moved.
      EXPECT_FLOAT_EQ(x.MicVol, 0.8f);
    });
  }
  Config cfg;
  auto e = NewEngine();
  // PCVol has no row in kMixerSettings, so the lookup fails before cfg or the engine is touched.
  EXPECT_FALSE(setMixer(cfg, *e, "PCVol", 10)) << "kept in the file, never played with";
}

}  // namespace
}  // namespace zc
