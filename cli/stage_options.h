#pragma once

// The processing-stage options shared by `process` and `render`: a preset
// by its exact name, or a JSON file holding the settings object with the
// settings file's own keys.

#include <string>

#include "common/result.h"
#include "dsp/settings.h"

namespace zc::cli {

Result<ProcSettings> procPresetSettings(const std::string& name);
Result<ProcSettings> procJsonSettings(const std::string& path);
Result<MicFXSettings> micPresetSettings(const std::string& name);
Result<MicFXSettings> micJsonSettings(const std::string& path);

}  // namespace zc::cli
