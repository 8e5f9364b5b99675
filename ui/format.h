#pragma once

// Durations as the window shows them (track lengths, position, time on air,
// the recording's running time).

#include <QString>

#include <cstdint>

namespace zc {

// The nearest whole second (an exact half goes up): "%02d:%02d" below an
// hour, "%d:%02d:%02d" from an hour on. Negative durations read as zero.
QString fmtDur(int64_t ns);

}  // namespace zc
