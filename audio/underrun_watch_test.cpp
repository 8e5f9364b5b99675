// The underrun summary: what the log says, and no more than once a minute.

#include "audio/underrun_watch.h"

#include <gtest/gtest.h>

#include "common/sample.h"

namespace zc {
namespace {

using std::chrono::seconds;

TEST(UnderrunWatch, SaysAtMostOneLineAMinute) {
  UnderrunWatch w;
  const seconds t0(3600);
  EXPECT_EQ(w.take(t0), "");  // nothing happened
  // The first trouble is said at once.
  w.underrun();
  w.filled(kSampleRate / 2);
  EXPECT_EQ(w.take(t0),
            "La salida de audio se quedó sin sonido 1 vez (equipo sobrecargado): 0.5 s de programa recuperados "
            "para la transmisión y la grabación.");
  // Within the minute it adds up, unsaid.
  for (int i = 0; i < 5; ++i) {
    w.underrun();
    w.filled(kSampleRate);
  }
  EXPECT_EQ(w.take(t0 + seconds(30)), "");
  EXPECT_EQ(w.take(t0 + seconds(59)), "");
  EXPECT_EQ(w.take(t0 + seconds(60)),
            "La salida de audio se quedó sin sonido 5 veces (equipo sobrecargado): 5.0 s de programa recuperados "
            "para la transmisión y la grabación.");
  // Counted afresh; a quiet minute says nothing, and the next trouble after
  // it is said at once.
  EXPECT_EQ(w.take(t0 + seconds(200)), "");
  w.underrun();
  EXPECT_EQ(w.take(t0 + seconds(201)),
            "La salida de audio se quedó sin sonido 1 vez (equipo sobrecargado): 0.0 s de programa recuperados "
            "para la transmisión y la grabación.");
}

}  // namespace
}  // namespace zc
