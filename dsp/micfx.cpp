#include "dsp/micfx.h"

namespace zc {

// Placeholder until the effects land: settings are kept, audio passes.
MicFXSettings MicFX::Settings() const {
  std::lock_guard lock(mu);
  return s;
}

void MicFX::Set(const MicFXSettings& settings) {
  std::lock_guard lock(mu);
  s = settings;
}

void MicFX::Process(std::span<int16_t>) {}

std::unique_ptr<MicFX> NewMicFX(const MicFXSettings& settings) {
  auto m = std::make_unique<MicFX>();
  m->Set(settings);
  return m;
}

}  // namespace zc
