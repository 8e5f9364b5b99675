#include "dsp/processor.h"

namespace zc {

// Placeholder until the processing stages land: settings are kept, audio passes.
ProcSettings Processor::Settings() const {
  std::lock_guard lock(mu);
  return s;
}

void Processor::Set(const ProcSettings& settings) {
  std::lock_guard lock(mu);
  s = settings;
}

void Processor::Process(std::span<float>) {}

std::unique_ptr<Processor> NewProcessor(const ProcSettings& settings) {
  auto p = std::make_unique<Processor>();
  p->Set(settings);
  return p;
}

}  // namespace zc
