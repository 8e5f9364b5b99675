#pragma once

// The settings records of the air processor and of the microphone effects
// chain. They are copied by value everywhere: the processing stage, its window
// and the settings file each hold their own copy. The stages accept any value
// and apply their own limits when the settings are set.

#include <array>
#include <string>

namespace zc {

struct ProcSettings {
  bool Enabled = false;            // false = bypass (audio untouched, spectrum still fed)
  bool EQOn = false;
  int Bands = 0;                   // 31 selects the 31-band layout; anything else 15
  std::array<double, 15> EQ15{};   // dB per band of the 15-band layout
  std::array<double, 31> EQ31{};   // dB per band of the 31-band layout
  double EQGain = 0;               // dB after the equaliser
  std::string EQPreset;            // curve the bands came from; display only
  bool AGCOn = false;
  double AGCTarget = 0;            // dB RMS
  bool CompOn = false;
  double Threshold = 0;            // dB
  double Ratio = 0;                // x:1
  double AttackMs = 0;
  double ReleaseMs = 0;
  double Makeup = 0;               // dB
  bool LimitOn = false;
  double Ceiling = 0;              // dB
  std::string CompStyle;           // display only
  std::string Preset;              // shown on the main window's button

  bool operator==(const ProcSettings&) const = default;
};

struct MicFXSettings {
  bool Enabled = false;            // false = the block passes untouched
  std::string Preset;
  bool CleanOn = false;            // high-pass, low-pass, gate and de-esser
  double GateDB = 0;               // -79 or lower switches the gate off
  double HPF = 0;                  // Hz
  double DeEss = 0;                // dB; 0 = off
  double LPF = 0;                  // Hz; 19000 or more = no low-pass
  bool EQOn = false;
  std::array<double, 4> EQ{};      // dB at 120, 350, 3000 and 10000 Hz
  bool CompOn = false;
  double Thr = 0;                  // dB
  double Ratio = 0;                // x:1
  double Makeup = 0;               // dB
  bool RevOn = false;
  double RevSize = 0;              // 0 … 1
  double RevMix = 0;               // linear
  bool EchoOn = false;
  double EchoMs = 0;
  double EchoFb = 0;
  double EchoMix = 0;

  bool operator==(const MicFXSettings&) const = default;
};

}  // namespace zc
