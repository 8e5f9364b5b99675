#pragma once

// How loud a file is: its integrated loudness (EBU R128, through
// libebur128), its sample peak, and where its music starts and ends once the
// leading and trailing silence is left out. What the engine levels each
// track with and where a transition may skip silence.

#include <atomic>
#include <cstdint>
#include <string>

#include "common/result.h"

namespace zc {

// Below this a stretch counts as silence at a track's edges (dBFS).
inline constexpr double kEdgeSilenceDbfs = -50.0;
// Levelling's default target, its range (LUFS), and the peak it respects.
inline constexpr double kLevelTargetDefault = -18.0;
inline constexpr double kLevelTargetMin = -23.0;
inline constexpr double kLevelTargetMax = -14.0;
inline constexpr double kLevelPeakCeiling = -1.0;  // dBFS

struct TrackLoudness {
  // Integrated loudness in LUFS; at or below -70 for a file of digital
  // silence (libebur128's -HUGE_VAL is stored as -70).
  double Lufs = -70.0;
  double PeakDb = -70.0;  // the loudest sample, dBFS
  // 44 100 Hz frames: the first frame above kEdgeSilenceDbfs, and the one
  // after the last frame above it (0 and 0 for a silent file).
  int64_t LeadFrames = 0;
  int64_t EndFrame = 0;
  // Lufs and PeakDb come from the file's ReplayGain track tags (TXXX
  // REPLAYGAIN_TRACK_GAIN, whose reference is -18 LUFS, and
  // REPLAYGAIN_TRACK_PEAK) rather than from the measure.
  bool FromReplayGain = false;

  bool operator==(const TrackLoudness&) const = default;
};

// Decodes the whole file on the calling thread, at its priority (never on
// the shared reading thread, whose rings feed the programme), and measures
// it; the ReplayGain track tags, when present, replace the measured loudness
// and peak. Errors: the file does not open (OpenSource's sentence), or
// `stop` (optional) was set, checked every 4096 frames. Any thread but the
// render thread.
Result<TrackLoudness> MeasureLoudness(const std::string& path, const std::atomic<bool>* stop = nullptr);

// The linear gain that brings a track to `targetLufs`, lowered so that its
// peak stays at or under kLevelPeakCeiling; 1 for a silent file.
float levelGain(const TrackLoudness& l, double targetLufs);

}  // namespace zc
