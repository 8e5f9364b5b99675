#pragma once

#include "settings/config.h"
#include "engine/engine.h"

namespace zc {

// Copies the stored volumes (percent → factor) and switches into the engine,
// under its lock. PCAudio and PCVol are kept in the file but not used.
void applyEngineCfg(Engine& engine, const Config& cfg);

}  // namespace zc
