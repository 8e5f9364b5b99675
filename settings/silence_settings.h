#pragma once

// The dead-air settings on their own, so that the window's form for them can
// name the record without the rest of the settings.

#include <string>

namespace zc {

// Dead air: the alarm, its threshold and time, the alert on the speakers,
// what fills the silence and whom to tell. Kept in the file only when some
// field differs from these defaults; values out of range are brought into
// it when read.
struct SilenceSettings {
  bool Alarm = true;
  int Threshold = -40;  // dBFS, kSilenceThresholdMin..kSilenceThresholdMax
  int Seconds = 20;     // kSilenceSecondsMin..kSilenceSecondsMax
  bool Sound = false;
  std::string Fallback;  // a file or a folder; empty: none
  std::string WebHook;   // a URL to POST the alarm to; empty: none

  bool operator==(const SilenceSettings&) const = default;
};
inline constexpr int kSilenceThresholdMin = -60;
inline constexpr int kSilenceThresholdMax = -20;
inline constexpr int kSilenceSecondsMin = 5;
inline constexpr int kSilenceSecondsMax = 120;

}  // namespace zc
