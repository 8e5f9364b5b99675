/*
 * Drains the two counters into one log sentence, with the waiting time kept apart from the
 * wording.
 */
#include "audio/underrun_watch.h"

#include <cstdio>

#include "common/sample.h"

namespace zc {

std::string UnderrunWatch::take(std::chrono::nanoseconds now) {
  if (said_ && now - saidAt_ < kEvery) return {};
  // Reading and zeroing in one step keeps an underrun counted meanwhile for the next line.
  const int64_t underruns = underruns_.exchange(0, std::memory_order_relaxed);
  const int64_t filled = filled_.exchange(0, std::memory_order_relaxed);
  if (underruns == 0 && filled == 0) return {};
  // Quiet calls return before this, so they never delay the next report.
  said_ = true;
  saidAt_ = now;
  return underrunLine(underruns, filled);
}

std::string underrunLine(int64_t underruns, int64_t filled) {
  char buf[256];
  std::snprintf(buf, sizeof buf,
                "La salida de audio se quedó sin sonido %lld %s (equipo sobrecargado): %.1f s de programa "
                "recuperados para la transmisión y la grabación.",
                static_cast<long long>(underruns), underruns == 1 ? "vez" : "veces",
                static_cast<double>(filled) / kSampleRate);
  return buf;
}

}  // namespace zc
