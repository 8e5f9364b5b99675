#pragma once

// Every song at one loudness: whether the engine levels each track to a
// target, and the target. Off and at -18 LUFS the settings file has no key
// for it, so a file written before levelling existed keeps its sound.

namespace zc {

struct LevelSettings {
  // The target's range in LUFS, as the window's control offers it; a stored
  // value outside it is brought into it.
  static constexpr int kTargetMin = -23;
  static constexpr int kTargetMax = -14;
  static constexpr int kTargetDefault = -18;

  bool On = false;
  int Target = kTargetDefault;

  bool operator==(const LevelSettings&) const = default;
};

// The longest fade between two songs, in seconds (0: none).
inline constexpr int kCrossfadeMaxSeconds = 10;

}  // namespace zc
