#include "station/engine_config.h"

namespace zc {

namespace {

float factor(int percent) { return static_cast<float>(percent) / 100.0f; }

}  // namespace

void applyEngineCfg(Engine& engine, const Config& cfg) {
  engine.Set([&cfg](Engine& e) {
    e.MusicVol = factor(cfg.MusicVol);
    e.MicVol = factor(cfg.MicVol);
    e.Master = factor(cfg.Master);
    e.SpeakerVol = factor(cfg.SpeakerVol);
    e.DuckLevel = factor(cfg.DuckLevel);
    e.MonitorVol = factor(cfg.MonitorVol);
    e.Duck = cfg.Duck;
    e.MonitorMic = cfg.MonitorMic;
    e.Repeat = cfg.Repeat;
    e.MuteOut = cfg.MuteOut;
  });
}

}  // namespace zc
