#include "station/engine_config.h"

#include <gtest/gtest.h>

namespace zc {
namespace {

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
    EXPECT_FALSE(x.PCAsMic || x.MicFixed || x.MicTalk);
  });
}

}  // namespace
}  // namespace zc
