// Dead air: the watch on the programme and the microphone, the alarm's
// events, the alert on the speakers and the fallback, all driven through
// Render with programme time.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "engine/silence.h"
#include "engine/test_rig.h"

namespace zc {
namespace {

using test::Rig;
using Kind = SilenceEvent::Kind;

constexpr double kBlockSeconds = static_cast<double>(kBlockFrames) / kSampleRate;

int16_t level(double dbfs) { return static_cast<int16_t>(std::lround(dbfsToSample(static_cast<float>(dbfs)))); }

// A track made of stretches of constant level (0: digital silence).
struct Stretch {
  double seconds;
  int16_t value;
};
std::vector<int16_t> stretches(std::initializer_list<Stretch> parts) {
  std::vector<int16_t> s;
  for (const Stretch& p : parts) {
    const auto frames = static_cast<size_t>(p.seconds * kSampleRate);
    s.insert(s.end(), 2 * frames, p.value);
  }
  return s;
}

// An engine at unity gain playing one track (or nothing), rendered a block
// at a time; each event is stamped with the programme time at the end of
// the block that raised it.
struct Air {
  Rig r;
  std::mutex m;
  std::vector<std::pair<Kind, double>> events;
  std::vector<int64_t> lasted;
  int64_t frames = 0;
  std::vector<int16_t> block = std::vector<int16_t>(kBlockSamples);
  float progPeak = 0;  // the last block's programme, as Sink saw it
  float speakerPeak = 0;

  explicit Air(const std::vector<int16_t>& track = {}) {
    r.e->Set([](Engine& e) {
      e.MusicVol = 1.0f;
      e.Master = 1.0f;
    });
    r.e->Sink = [this](std::span<const int16_t> b) { progPeak = peakOf(b); };
    r.e->OnSilence = [this](const SilenceEvent& ev) {
      std::lock_guard lk(m);
      events.emplace_back(ev.kind, static_cast<double>(frames) / kSampleRate);
      if (ev.kind == Kind::AlarmEnded) lasted.push_back(ev.lasted);
    };
    if (!track.empty()) {
      r.files.add("/m/show.wav", track);
      r.e->AddAt({"/m/show.wav"}, -1);
      r.idle();
      r.e->Play(0);
      r.idle();
    }
  }
  static float peakOf(std::span<const int16_t> b) {
    int m = 0;
    for (int16_t s : b) m = std::max(m, std::abs(static_cast<int>(s)));
    return static_cast<float>(m);
  }
  double now() const { return static_cast<double>(frames) / kSampleRate; }
  // Renders until programme time `until`, calling each(now) after every block.
  template <class F>
  void runTo(double until, F each) {
    while (now() + kBlockSeconds / 2 < until) {
      frames += kBlockFrames;  // before Render: the worker stamps events with it
      r.e->Render(block);
      speakerPeak = peakOf(block);
      r.idle();
      each(now());
    }
  }
  void runTo(double until) {
    runTo(until, [](double) {});
  }
  // The time of the nth event of that kind, or -1.
  double at(Kind kind, int nth = 0) {
    std::lock_guard lk(m);
    for (const auto& [k, t] : events) {
      if (k == kind && nth-- == 0) return t;
    }
    return -1;
  }
  size_t count() {
    std::lock_guard lk(m);
    return events.size();
  }
};

TEST(SilenceWatch, BlockPeakIsTheLoudestMagnitude) {
  struct Case {
    std::vector<int16_t> block;
    int peak;
  };
  std::vector<int16_t> longer(2304 + 7, 3);
  longer.back() = -32768;  // in the remainder past the vector lanes, and beyond int16's positive range
  const Case cases[] = {
      {{}, 0}, {{0, 0}, 0}, {{5, -7, 6}, 7}, {{32767, -32767}, 32767}, {longer, 32768},
  };
  for (const Case& c : cases) EXPECT_EQ(blockPeak(c.block), c.peak);
}

TEST(SilenceWatch, AlarmStartsAtItsTimeAndEndsWithSound) {
  struct Case {
    int threshold;
    int seconds;
    double sound;  // the level of the programme's sound, dBFS
    double quiet;  // the level of its "silence": hiss below the threshold
  };
  const Case cases[] = {
      {-40, 20, -30, -200},  // digital silence
      {-40, 20, -39, -41},   // just either side of the threshold
      {-60, 5, -55, -65},
      {-20, 120, -10, -25},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.threshold << " dBFS, " << c.seconds << " s");
    const double silence = c.seconds + 4.0;
    Air a(stretches({{3, level(c.sound)}, {silence, level(c.quiet)}, {5, level(c.sound)}}));
    a.r.e->Set([&](Engine& e) {
      e.SilenceThreshold = c.threshold;
      e.SilenceSeconds = c.seconds;
    });
    a.runTo(3 + silence + 3);
    EXPECT_NEAR(a.at(Kind::AlarmStarted), 3 + c.seconds, 0.1);
    const double back = a.at(Kind::AlarmEnded);
    EXPECT_GE(back, 3 + silence);
    EXPECT_LE(back, 3 + silence + 0.5);
    ASSERT_EQ(a.lasted.size(), 1u);
    EXPECT_NEAR(static_cast<double>(a.lasted[0]) / kSampleRate, silence, 0.1);
    EXPECT_EQ(a.count(), 2u) << "no fallback set, nothing else to report";
  }
}

TEST(SilenceWatch, QuietPassageWithPeaksIsSound) {
  // A -45 dBFS RMS sine with a -20 dBFS peak every half second, for 60 s.
  std::vector<int16_t> track;
  const double amp = dbfsToSample(-45) * std::sqrt(2.0);
  for (int i = 0; i < 60 * kSampleRate; ++i) {
    double v = amp * std::sin(2 * M_PI * 220 * i / kSampleRate);
    if (i % (kSampleRate / 2) < 8) v = dbfsToSample(-20);
    track.push_back(static_cast<int16_t>(v));
    track.push_back(static_cast<int16_t>(v));
  }
  Air a(track);
  a.runTo(60);
  EXPECT_EQ(a.count(), 0u);
}

TEST(SilenceWatch, AlertSoundsOnTheSpeakersNeverOnAir) {
  Air a;
  a.r.e->Set([](Engine& e) {
    e.SilenceSeconds = 5;
    e.SilenceSound = true;
  });
  float speakers = 0;
  a.runTo(8, [&](double) {
    EXPECT_EQ(a.progPeak, 0.0f) << "the programme stays silent";
    speakers = std::max(speakers, a.speakerPeak);
  });
  EXPECT_NEAR(a.at(Kind::AlarmStarted), 5, 0.1);
  EXPECT_GT(speakers, 3000.0f);
}

TEST(SilenceWatch, MicrophoneOpenButSilent) {
  Air a(stretches({{30, level(-20)}}));
  a.r.e->Set([](Engine& e) { e.MicTalk = true; });
  a.runTo(7);
  EXPECT_NEAR(a.at(Kind::MicSilent), 5, 0.1);
  const std::vector<int16_t> voice = test::constant(kBlockFrames, 2000, 2000);
  a.r.e->PushMic(voice);
  a.runTo(7.1);
  EXPECT_NEAR(a.at(Kind::MicSound), 7.05, 0.1);
  // Closing the microphone clears a warning and starts no new count.
  a.runTo(12.5);
  EXPECT_NEAR(a.at(Kind::MicSilent, 1), 12.1, 0.1);
  a.r.e->Set([](Engine& e) { e.MicTalk = false; });
  a.runTo(20);
  EXPECT_NEAR(a.at(Kind::MicSound, 1), 12.55, 0.1);
  EXPECT_EQ(a.count(), 4u);
}

// The fallback: a 3 s file at a level of its own, looped over the silence.
struct FallbackAir : Air {
  static constexpr int16_t kFill = 8000;
  static constexpr int16_t kShow = 1000;
  explicit FallbackAir(const std::vector<int16_t>& track) : Air(track) {
    r.files.add("/fill/tone.wav", stretches({{3, kFill}}));
    r.e->SetFallback("/fill/tone.wav");
    r.idle();
  }
};

TEST(Fallback, FillsTheSilenceAndLeavesWhenSoundReturns) {
  // 2 s of show, 40 s of silence, then the show again.
  FallbackAir a(stretches({{2, FallbackAir::kShow}, {40, 0}, {10, FallbackAir::kShow}}));
  double first = -1;
  double full = -1;
  a.runTo(41.9, [&](double t) {
    if (first < 0 && a.progPeak > 0 && t > 2.1) first = t;
    if (full < 0 && a.progPeak == FallbackAir::kFill) full = t;
    if (full > 0) {
      EXPECT_EQ(a.progPeak, FallbackAir::kFill) << "the loop has no gap at " << t;
    }
  });
  EXPECT_NEAR(a.at(Kind::AlarmStarted), 22, 0.1);
  EXPECT_NEAR(a.at(Kind::FallbackStarted), 22, 0.1);
  EXPECT_GE(first, 22 - 0.1);
  EXPECT_LE(full, 22 + 2.5);
  EXPECT_TRUE(a.r.e->FallbackOn());
  EXPECT_EQ(a.at(Kind::AlarmEnded), -1) << "the fallback alone never ends the alarm";

  // Sound returns at 42 s: the alarm ends at once, the fallback leaves after
  // a second of sound and is gone a second later.
  double leaving = -1;
  double gone = -1;
  a.runTo(50, [&](double t) {
    if (leaving < 0 && a.progPeak < FallbackAir::kShow + FallbackAir::kFill - 10) leaving = t;
    if (gone < 0 && a.progPeak == FallbackAir::kShow) gone = t;
  });
  EXPECT_NEAR(a.at(Kind::AlarmEnded), 42, 0.5);
  EXPECT_GE(a.at(Kind::FallbackEnded), 42 + 1.0 - 0.1);
  EXPECT_LE(leaving, 42 + 1.5);
  EXPECT_LE(gone, 42 + 2.5);
  EXPECT_FALSE(a.r.e->FallbackOn());
  EXPECT_GE(a.r.files.live(), 1) << "the next file is kept open ahead";
}

TEST(Fallback, ShortBurstsDoNotSendItAway) {
  // Under the fallback, a click every 2 s: each ends the alarm, none is a
  // second of sound, so the fallback stays on air.
  std::vector<int16_t> track = stretches({{50, 0}});
  for (size_t at = 2 * 22 * kSampleRate; at < track.size(); at += 2 * 2 * kSampleRate) track[at] = 3000;
  FallbackAir a(track);
  a.runTo(50);
  EXPECT_NEAR(a.at(Kind::FallbackStarted), 20, 0.1);
  EXPECT_NE(a.at(Kind::AlarmEnded), -1);
  EXPECT_EQ(a.at(Kind::FallbackEnded), -1);
  EXPECT_TRUE(a.r.e->FallbackOn());
}

TEST(Fallback, ClearedWhilePlaying) {
  FallbackAir a({});
  a.runTo(25);
  ASSERT_TRUE(a.r.e->FallbackOn());
  a.r.e->SetFallback("");
  a.r.idle();
  EXPECT_FALSE(a.r.e->FallbackOn());
  EXPECT_NE(a.at(Kind::FallbackEnded), -1);
  a.runTo(26);
  EXPECT_EQ(a.progPeak, 0.0f);
  EXPECT_EQ(a.r.files.live(), 0);
}

TEST(Fallback, OffAirSilenceIsNobodysConcern) {
  FallbackAir a({});
  a.runTo(23);
  ASSERT_TRUE(a.r.e->FallbackOn());
  a.r.e->Set([](Engine& e) { e.OnAir = false; });
  a.runTo(60);
  EXPECT_NEAR(a.at(Kind::AlarmEnded), 23.05, 0.1);
  EXPECT_NEAR(a.at(Kind::FallbackEnded), 23.05, 0.1);
  EXPECT_EQ(a.progPeak, 0.0f) << "faded out";
  EXPECT_EQ(a.count(), 4u) << "and nothing more raised off air";
}

}  // namespace
}  // namespace zc
