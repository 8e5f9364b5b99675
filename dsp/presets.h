#pragma once

// The built-in starting points of both chains: equaliser curves, compressor
// styles, processor presets and microphone presets. Constant for the life of
// the program; the order of each table is the order of every menu built
// from it, and other code refers to entries by index.

#include <span>
#include <string>
#include <string_view>

#include "dsp/eq.h"
#include "dsp/settings.h"

namespace zc {

struct ProcPreset {
  std::string Name;
  ProcSettings S;
};

struct MicPreset {
  std::string Name;
  MicFXSettings S;
};

// The tables, built once on first use (thread-safe static initialisation).
std::span<const eqCurve> eqCurves();
std::span<const compStyle> compStyles();
std::span<const ProcPreset> procPresets();
std::span<const MicPreset> micPresets();

// Lookup by exact, byte-for-byte name; nullptr when there is none.
const eqCurve* findCurve(std::string_view name);
const compStyle* findCompStyle(std::string_view name);
const ProcPreset* findProcPreset(std::string_view name);
const MicPreset* findMicPreset(std::string_view name);

// What start-up uses when the settings file has no record: "Suave" for the
// processor and "Natural" for the microphone, each switched off.
ProcSettings DefaultProc();
MicFXSettings DefaultMicFX();

// The entry the windows add after the presets once a value is changed by
// hand, and the curve name shown after a band is moved by hand.
inline constexpr std::string_view kCustomPreset = "Personalizado";
inline constexpr std::string_view kCustomCurve = "Personalizada";

}  // namespace zc
