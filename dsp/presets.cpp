/*
 * Builds the constant tables of equaliser curves, compressor styles and complete processor and
 * microphone presets, and answers lookups in them. Processor presets are put together from the
 * first two tables by entry name, while microphone presets start from one shared base record that
 * each then alters. Each table is a function-local static vector, so the returned spans and
 * pointers refer to storage that is not changed after construction. The start-up defaults are
 * copies of fixed table positions.
 */
#include "dsp/presets.h"

#include <vector>

namespace zc {

std::span<const eqCurve> eqCurves() {
  // Points run in rising frequency, from 20 to 20000 in every curve except the empty "Plano".
  static const std::vector<eqCurve> kCurves = {
      {"Plano", {}},
      {"Suave", {{20, 2}, {60, 1.5}, {200, 0}, {2000, 0}, {6000, 1}, {16000, 1.5}, {20000, 1}}},
      {"Radio FM (sonrisa)",
       {{20, 5},
        {31.5, 5.5},
        {50, 5.5},
        {80, 4},
        {125, 2},
        {200, 0.5},
        {315, -0.5},
        {1000, -0.5},
        {1600, 0.5},
        {2500, 1.5},
        {4000, 2.5},
        {6300, 3.5},
        {10000, 4.5},
        {16000, 4.5},
        {20000, 4}}},
      {"Potente",
       {{20, 6}, {50, 6.5}, {100, 4}, {200, 1}, {500, -1}, {1000, 0}, {2500, 2}, {5000, 3.5}, {10000, 5}, {20000, 4.5}}},
      {"Voz",
       {{20, -8},
        {63, -5},
        {125, -1},
        {250, 0.5},
        {1000, 1.5},
        {2500, 3},
        {4000, 3.5},
        {6300, 2.5},
        {10000, 1},
        {20000, -1}}},
      {"Más graves", {{20, 6}, {63, 6}, {125, 3.5}, {250, 1}, {500, 0}, {20000, 0}}},
      {"Claridad", {{20, 0}, {800, 0}, {2000, 1.5}, {4000, 3}, {8000, 4.5}, {16000, 5}, {20000, 4}}},
  };
  return kCurves;
}

std::span<const compStyle> compStyles() {
  // Entries are positional, so the numbers must follow the member order of compStyle.
  static const std::vector<compStyle> kStyles = {
      {"Suave", -18, 2.5, 20, 300, 3, -1},
      {"Radio FM", -20, 3.5, 10, 250, 5, -1},
      {"Potente", -24, 5, 5, 180, 8, -0.5},
      {"Voz", -22, 3, 8, 200, 5, -1},
  };
  return kStyles;
}

namespace {

// Names must match the tables byte for byte. An unknown one raises no error: its loop applies
// nothing and those settings keep their defaults.
ProcPreset procPreset(const char* name, bool eqOn, const char* curve, bool agcOn, double agcTarget, bool compOn,
                      const char* style) {
  ProcSettings s;
  s.Enabled = true;
  s.Bands = 15;
  s.LimitOn = true;
  s.EQOn = eqOn;
  s.AGCOn = agcOn;
  s.CompOn = compOn;
  s.AGCTarget = agcTarget;
  // Every entry with the name, as the tables were always built; names are
  // unique, so this is the one match.
  for (const eqCurve& c : eqCurves()) {
    if (c.Name == curve) ApplyCurve(s, c);
  }
  for (const compStyle& st : compStyles()) {
    if (st.Name == style) ApplyCompStyle(s, st);
  }
  // Written after the curve and style are applied, so the preset's own name stands whatever they
  // put in the record.
  s.Preset = name;
  return {name, s};
}

}  // namespace

std::span<const ProcPreset> procPresets() {
  // The first call also builds the curve and style tables through procPreset, so neither of those
  // may call back here. "Plano" still carries a target and the "Suave" style although its stages
  // are off.
  static const std::vector<ProcPreset> kPresets = {
      procPreset("Plano", false, "Plano", false, -16, false, "Suave"),
      procPreset("Suave", true, "Suave", true, -16, true, "Suave"),
      procPreset("Radio FM", true, "Radio FM (sonrisa)", true, -14, true, "Radio FM"),
      procPreset("Potente", true, "Potente", true, -12, true, "Potente"),
      procPreset("Voz", true, "Voz", true, -15, true, "Voz"),
  };
  return kPresets;
}

std::span<const MicPreset> micPresets() {
  static const std::vector<MicPreset> kPresets = [] {
    // The values most presets share; each preset changes a few.
    MicFXSettings base;
    // EQ is not set here, so a new preset that omits it gets the MicFXSettings default.
    base.Enabled = true;
    base.CleanOn = true;
    base.EQOn = true;
    base.CompOn = true;
    base.GateDB = -55;
    base.HPF = 80;
    base.DeEss = 4;
    base.LPF = 20000;
    base.Thr = -22;
    base.Ratio = 3;
    base.Makeup = 5;
    base.RevOn = false;
    base.RevSize = 0.35;
    base.RevMix = 0.1;
    base.EchoOn = false;
    base.EchoMs = 280;
    base.EchoFb = 0.3;
    base.EchoMix = 0.2;

    std::vector<MicPreset> list;
    auto add = [&](const char* name, auto change) {
      // A fresh copy each time keeps one preset's changes out of the next. "Podcast", for example,
      // raises Ratio from 3 to 3.5 but keeps Makeup at 5.
      MicFXSettings s = base;
      change(s);
      s.Preset = name;
      list.push_back({name, s});
    };
    add("Natural", [](MicFXSettings& s) {
      s.DeEss = 3;
      s.EQ = {0, 0, 1, 1};
      s.Ratio = 2;
      s.Makeup = 3;
    });
    add("Locutor FM", [](MicFXSettings& s) {
      s.HPF = 90;
      s.DeEss = 6;
      s.EQ = {3, -2, 4, 3};
      s.Thr = -24;
      s.Ratio = 4;
      s.Makeup = 6;
      s.RevOn = true;
      s.RevSize = 0.3;
      s.RevMix = 0.08;
    });
    add("Voz cálida", [](MicFXSettings& s) {
      s.HPF = 70;
      s.EQ = {4, 1, 1, -1};
    });
    add("Podcast", [](MicFXSettings& s) {
      s.GateDB = -50;
      s.HPF = 100;
      s.DeEss = 5;
      s.EQ = {1, -3, 3, 2};
      s.Thr = -20;
      s.Ratio = 3.5;
    });
    add("Estadio", [](MicFXSettings& s) {
      s.EQ = {2, 0, 3, 2};
      s.RevOn = true;
      s.RevSize = 0.85;
      s.RevMix = 0.3;
      s.EchoOn = true;
      s.EchoMs = 320;
      s.EchoFb = 0.35;
      s.EchoMix = 0.25;
    });
    add("Teléfono", [](MicFXSettings& s) {
      s.HPF = 300;
      s.DeEss = 0;
      s.LPF = 3400;
      s.EQ = {-12, -4, 6, -12};
      s.Ratio = 5;
      s.Makeup = 6;
    });
    return list;
  }();
  return kPresets;
}

namespace {

template <class T>
const T* findByName(std::span<const T> table, std::string_view name) {
  for (const T& t : table) {
    if (t.Name == name) return &t;
  }
  return nullptr;
}

}  // namespace

const eqCurve* findCurve(std::string_view name) { return findByName(eqCurves(), name); }
const compStyle* findCompStyle(std::string_view name) { return findByName(compStyles(), name); }
const ProcPreset* findProcPreset(std::string_view name) { return findByName(procPresets(), name); }
const MicPreset* findMicPreset(std::string_view name) { return findByName(micPresets(), name); }

ProcSettings DefaultProc() {
  // Taken by position: reordering procPresets changes the default. Being a copy, it can be
  // switched off without touching the table entry.
  ProcSettings s = procPresets()[1].S;
  s.Enabled = false;
  return s;
}

MicFXSettings DefaultMicFX() {
  // Position 0 matters here in the same way.
  MicFXSettings s = micPresets()[0].S;
  s.Enabled = false;
  return s;
}

}  // namespace zc
