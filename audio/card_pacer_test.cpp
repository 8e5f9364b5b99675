// The pacer against a simulated sound card: a render thread that is on time,
// late within the card's cushion, late beyond it (the card runs dry), stalled
// for seconds, or paced by a slow card. The programme rendered must keep up
// with the wall clock, and nothing may be filled while the card keeps up.

#include "audio/card_pacer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "audio/clock.h"
#include "common/sample.h"

namespace zc {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

constexpr int64_t kCushion = 6 * kBlockFrames;

// A card that keeps kCushion frames queued, plays them at `rate` frames a
// second, and runs dry when nobody refills it: it then plays silence and
// takes nothing until a whole cushion is queued again, as a PulseAudio
// stream waits for its pre-buffer after an underrun.
struct Card {
  double rate = kSampleRate;
  double queued = 0;
  bool dry = false;
  int underruns = 0;

  void play(double s) {
    if (dry) return;
    queued -= rate * s;
    if (queued < 0) {
      queued = 0;
      dry = true;
      ++underruns;
    }
  }
  int64_t room() const { return kCushion - static_cast<int64_t>(std::ceil(queued)); }
  void write() {
    queued += kBlockFrames;
    if (dry && queued >= kCushion) dry = false;
  }
};

struct Outcome {
  int64_t rendered = 0;  // every frame of programme, filled ones included
  int64_t filled = 0;
  int64_t givenUp = 0;
  int underruns = 0;
  nanoseconds elapsed{0};
};

// A late wake-up: at `at`, the thread sleeps `late` instead of 10 ms.
struct Late {
  nanoseconds at;
  nanoseconds late;
};

// The device loop's rhythm: on each wake-up, a block for each block of room,
// then whatever the pacer says is missing.
Outcome run(seconds length, std::vector<Late> lates, double cardRate = kSampleRate) {
  const nanoseconds origin = seconds(1000);  // the clock's origin must not matter
  Card card;
  card.rate = cardRate;
  CardPacer pacer(kCushion);
  Outcome o;
  nanoseconds t{0};
  size_t nextLate = 0;
  while (t < length) {
    while (card.room() >= kBlockFrames) {
      card.write();
      o.rendered += kBlockFrames;
    }
    const int64_t missing = pacer.missingBlocks(origin + t, o.rendered);
    o.rendered += missing * kBlockFrames;
    o.filled += missing * kBlockFrames;
    nanoseconds sleep = milliseconds(10);
    if (nextLate < lates.size() && t >= lates[nextLate].at) sleep = lates[nextLate++].late;
    card.play(std::chrono::duration<double>(sleep).count());
    t += sleep;
  }
  o.givenUp = pacer.givenUp();
  o.underruns = card.underruns;
  o.elapsed = t;
  return o;
}

std::vector<Late> every(seconds period, nanoseconds late, seconds length) {
  std::vector<Late> v;
  for (nanoseconds at = period; at < length; at += period) v.push_back({at, late});
  return v;
}

TEST(CardPacer, KeepsTheProgrammeAtTheWallClocksPace) {
  struct Case {
    const char* what;
    std::vector<Late> lates;
    double cardRate;
    bool fills;       // the pacer must fill something
    double givenUpS;  // seconds given up as a stall
  };
  const seconds length(120);
  const Case cases[] = {
      {"on time", {}, kSampleRate, false, 0},
      // 120 ms late: the card's 157 ms cushion covers it; nothing is lost, so
      // the speakers must not skip.
      {"late within the cushion", every(seconds(2), milliseconds(120), length), kSampleRate, false, 0},
      // The load of the report: the card ran dry again and again.
      {"late beyond the cushion", every(seconds(5), milliseconds(400), length), kSampleRate, true, 0},
      {"late just under the give-up limit", every(seconds(10), milliseconds(600), length), kSampleRate, true, 0},
      // A suspended computer is not caught up in a burst: all of it is given
      // up, but for what the card's cushion played.
      {"stalled for 3 s", {{seconds(30), seconds(3)}}, kSampleRate, false, 3.0 - double(kCushion) / kSampleRate},
      // A card that runs slow would pace the programme slow (0.5 %: worse
      // than any real crystal, so that it shows within two minutes).
      {"a slow card", {}, kSampleRate * 0.995, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = run(length, c.lates, c.cardRate);
    // Real time plus the card's first fill, less what was given up, to within
    // the cushion and a block (the card's own rhythm).
    const int64_t wanted = framesDue(o.elapsed) + kCushion - o.givenUp;
    EXPECT_LE(std::abs(o.rendered - wanted), kCushion + kBlockFrames)
        << "rendered " << o.rendered << ", wall clock " << wanted << ", filled " << o.filled;
    EXPECT_EQ(o.filled > 0, c.fills) << "filled " << o.filled << " frames, " << o.underruns << " underruns";
    EXPECT_NEAR(static_cast<double>(o.givenUp) / kSampleRate, c.givenUpS, double(kBlockFrames) / kSampleRate);
    EXPECT_EQ(o.givenUp % kBlockFrames, 0);
  }
}

TEST(CardPacer, FillsWhatTheCardPlayedAsSilence) {
  // One underrun of 300 ms beyond the cushion: the blocks missing are
  // rendered at once, in whole blocks, the next time the thread runs.
  CardPacer pacer(kCushion);
  const nanoseconds t0 = seconds(5);
  EXPECT_EQ(pacer.missingBlocks(t0, kCushion), 0);
  // 1 s on: the card took a second's worth, less 300 ms it spent dry.
  const int64_t taken = framesDue(seconds(1)) - framesDue(milliseconds(300));
  const int64_t rendered = kCushion + taken / kBlockFrames * kBlockFrames;
  const int64_t missing = pacer.missingBlocks(t0 + seconds(1), rendered);
  EXPECT_EQ(missing, (framesDue(seconds(1)) + kCushion - rendered) / kBlockFrames);
  EXPECT_GE(missing * kBlockFrames, framesDue(milliseconds(300)) - kBlockFrames);
  // Once filled, nothing more is missing.
  EXPECT_EQ(pacer.missingBlocks(t0 + seconds(1), rendered + missing * kBlockFrames), 0);
  EXPECT_EQ(pacer.givenUp(), 0);
}

}  // namespace
}  // namespace zc
