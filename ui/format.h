#pragma once

// Durations as the window shows them (track lengths, position, time on air,
// the recording's running time), and a track's loudness and gain.

#include <QString>

#include <cstdint>
#include <string>

namespace zc {

// The system's strings are UTF-8 std::strings; Qt's are QStrings.
inline QString q(const std::string& s) { return QString::fromStdString(s); }

// The nearest whole second (an exact half goes up): "%02d:%02d" below an
// hour, "%d:%02d:%02d" from an hour on. Negative durations read as zero.
QString fmtDur(int64_t ns);

// One decimal with a decimal comma and a true minus sign, as Spanish text
// writes it: "−14,2 LUFS"; a gain carries its sign, "+3,8 dB", "−2,0 dB",
// and none when it rounds to nothing ("0,0 dB").
QString fmtLufs(double lufs);
QString fmtGainDb(double db);

}  // namespace zc
