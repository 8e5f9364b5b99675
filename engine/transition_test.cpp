// Levelling and transitions: each track at the gain that brings it to the
// target, the equal-power fade from one track into the next, the silent
// edges left out, and what the transport does in the middle of a fade.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "engine/test_rig.h"
#include "tests/support/allocations.h"

namespace zc {
namespace {

using test::constant;
using test::Rig;

constexpr int16_t kLevel = 16000;
constexpr int64_t kSecond = kSampleRate;

// Silence, then `frames` of a level, then silence: the left channel for
// track "A" and the right one for the others, so a fade's two sides show
// apart in the programme.
std::vector<int16_t> track(int64_t lead, int64_t frames, int64_t tail, bool left, int16_t level = kLevel) {
  std::vector<int16_t> s(static_cast<size_t>(2 * (lead + frames + tail)), 0);
  for (int64_t i = lead; i < lead + frames; ++i) s[static_cast<size_t>(2 * i + (left ? 0 : 1))] = level;
  return s;
}

TrackLoudness loudness(double lufs, double peak, int64_t lead = 0, int64_t end = 0) {
  TrackLoudness l;
  l.Lufs = lufs;
  l.PeakDb = peak;
  l.LeadFrames = lead;
  l.EndFrame = end;
  return l;
}

// An engine rendering offline (each block after the background work), the
// programme kept frame by frame, unit gains and no processor.
struct Programme {
  Rig r;
  std::map<std::string, TrackLoudness> known;
  std::vector<std::string> wanted;
  std::vector<int16_t> block = std::vector<int16_t>(kBlockSamples);
  std::vector<int16_t> left, right;  // the programme so far

  Programme() {
    r.e->Sink = [this](std::span<const int16_t> b) {
      for (size_t i = 0; i < b.size(); i += 2) {
        left.push_back(b[i]);
        right.push_back(b[i + 1]);
      }
    };
    r.e->LoudnessOf = [this](const std::string& path) -> std::optional<TrackLoudness> {
      std::lock_guard lk(r.m);
      const auto it = known.find(path);
      if (it == known.end()) return std::nullopt;
      return it->second;
    };
    r.e->WantLoudness = [this](const std::string& path) {
      std::lock_guard lk(r.m);
      wanted.push_back(path);
    };
    r.e->Set([](Engine& e) {
      e.MusicVol = 1.0f;
      e.Master = 1.0f;
      e.Speakers = false;
    });
  }
  void add(const std::string& path, std::vector<int16_t> audio) {
    r.files.add(path, std::move(audio));
    r.e->AddAt({path}, -1);
    r.idle();
  }
  void set(const std::function<void(Engine&)>& f) { r.e->Set(f); }
  void render(int64_t frames) {
    for (int64_t done = 0; done < frames; done += kBlockFrames) {
      r.e->Render(block);
      r.idle();
    }
  }
  int64_t frames() const { return static_cast<int64_t>(left.size()); }
  // The first frame from `from` on where the channel is above `level`.
  static int64_t firstAbove(const std::vector<int16_t>& ch, int level, int64_t from = 0) {
    for (auto i = static_cast<size_t>(from); i < ch.size(); ++i) {
      if (std::abs(ch[i]) > level) return static_cast<int64_t>(i);
    }
    return -1;
  }
};

TEST(Transition, EqualPowerFadeAtItsStartMiddleAndEnd) {
  Programme a;
  a.add("/m/A.wav", track(0, 5 * kSecond, 0, true));
  a.add("/m/B.wav", track(0, 5 * kSecond, 0, false));
  a.set([](Engine& e) { e.Crossfade = 2.0f; });
  a.r.e->Play(0);
  a.r.idle();
  a.render(8 * kSecond);

  // B starts about 2 s before A's end, within a block of the asking.
  const int64_t start = Programme::firstAbove(a.right, 0);
  ASSERT_GT(start, 0);
  EXPECT_NEAR(static_cast<double>(start), 3.0 * kSecond, 2.0 * kBlockFrames);
  const int64_t len = 5 * kSecond - start;  // A fades to its own end
  EXPECT_EQ(a.r.started(), (std::vector<std::string>{"A", "B"})) << "the title changes as B starts";

  const auto at = [&](int64_t f) {
    return std::pair<double, double>{a.left[static_cast<size_t>(f)] / double(kLevel),
                                     a.right[static_cast<size_t>(f)] / double(kLevel)};
  };
  struct Point {
    double x;  // where in the fade
    double out, in;
  } points[] = {{0.0, 1.0, 0.0}, {0.25, std::cos(std::numbers::pi / 8), std::sin(std::numbers::pi / 8)},
                {0.5, std::sqrt(0.5), std::sqrt(0.5)}, {0.999, 0.0, 1.0}};
  for (const auto& p : points) {
    const auto [out, in] = at(start + static_cast<int64_t>(p.x * static_cast<double>(len)));
    EXPECT_NEAR(out, p.out, 0.01) << "at " << p.x;
    EXPECT_NEAR(in, p.in, 0.01) << "at " << p.x;
  }
  // The power holds through the whole fade: no dip, no bump.
  for (int64_t f = start; f < start + len; ++f) {
    const auto [out, in] = at(f);
    ASSERT_NEAR(out * out + in * in, 1.0, 0.01) << "frame " << f - start << " of the fade";
  }
  // A has ended; B goes on whole.
  for (int64_t f = start + len; f < 7 * kSecond; ++f) {
    ASSERT_EQ(a.left[static_cast<size_t>(f)], 0);
    ASSERT_EQ(a.right[static_cast<size_t>(f)], kLevel);
  }
  a.r.idle();
  EXPECT_EQ(a.r.files.live(), 1) << "A's source was freed once its fade ended";
}

// A jingle shorter than two fades: the fades into and out of it shrink to
// half its length each, so it still reaches its full level at its middle,
// and the songs around it are not cut short.
TEST(Transition, AShortTrackBetweenSongsIsHeardWhole) {
  Programme a;
  a.add("/m/A.wav", track(0, 4 * kSecond, 0, true));
  a.add("/m/J.wav", track(0, kSecond, 0, false));
  a.add("/m/C.wav", track(0, 4 * kSecond, 0, true, 3000));
  a.set([](Engine& e) { e.Crossfade = 3.0f; });
  a.r.e->Play(0);
  a.r.idle();
  a.render(8 * kSecond);
  EXPECT_EQ(a.r.started(), (std::vector<std::string>{"A", "J", "C"}));
  const int64_t jStart = Programme::firstAbove(a.right, 0);
  ASSERT_GT(jStart, 0);
  // A's last half second fades under the jingle's first.
  EXPECT_NEAR(static_cast<double>(jStart), 3.5 * kSecond, 2.0 * kBlockFrames);
  const auto peak = *std::max_element(a.right.begin(), a.right.end());
  EXPECT_GE(peak, kLevel * 0.99) << "the jingle at its full level";
  // C's left side takes over as the jingle fades: no hole.
  for (int64_t f = jStart; f < jStart + 3 * kSecond / 2; ++f) {
    const double l = a.left[static_cast<size_t>(f)] / double(f < jStart + kSecond / 2 ? kLevel : 3000);
    const double r = a.right[static_cast<size_t>(f)] / double(kLevel);
    ASSERT_GT(l * l + r * r, 0.98) << "frame " << f - jStart;
  }
}

TEST(Transition, LevellingBringsEachTrackToTheTargetUnderItsPeakCeiling) {
  Programme a;
  a.add("/m/A.wav", track(0, 2 * kSecond, 0, true, 8000));
  a.add("/m/B.wav", track(0, 2 * kSecond, 0, false, 2000));
  a.add("/m/C.wav", track(0, 2 * kSecond, 0, false, 3000));
  a.known["/m/A.wav"] = loudness(-12, -6);  // 6 dB down
  a.known["/m/B.wav"] = loudness(-30, -8);  // 12 dB up, but its peak allows 7
  // C is unmeasured: unity, and measured first once it is next.
  a.set([](Engine& e) { e.Level = true; });
  a.r.e->Play(0);
  a.r.idle();
  a.render(kSecond);
  EXPECT_NEAR(a.left.back(), 8000 * std::pow(10.0, -6 / 20.0), 1);
  {
    std::lock_guard lk(a.r.m);
    EXPECT_TRUE(a.wanted.empty()) << "A's follower, already measured, is not asked for";
  }
  a.r.e->Next();
  a.r.idle();
  a.render(kSecond);
  EXPECT_NEAR(a.right.back(), 2000 * std::pow(10.0, 7 / 20.0), 1);
  {
    std::lock_guard lk(a.r.m);
    ASSERT_FALSE(a.wanted.empty()) << "C, next and unmeasured, is asked for";
    for (const auto& w : a.wanted) EXPECT_EQ(w, "/m/C.wav");
  }
  a.r.e->Next();
  a.r.idle();
  a.render(kSecond / 2);
  EXPECT_EQ(a.right.back(), 3000);

  // Levelling switched off mid-track: the gain glides back to unity, never
  // a step of more than kLevelStep a block.
  a.r.e->Play(0);
  a.r.idle();
  a.render(kSecond / 4);
  const size_t from = a.left.size();
  a.set([](Engine& e) { e.Level = false; });
  a.render(kSecond);
  for (size_t i = from + 1; i < a.left.size(); ++i) {
    ASSERT_LE(std::abs(a.left[i] - a.left[i - 1]), 8000 * 0.02 / kBlockFrames + 1) << i - from;
  }
  EXPECT_EQ(a.left.back(), 8000);
}

TEST(Transition, SilentEdgesAreLeftOutWithSkipSilence) {
  Programme a;
  // A: 1 s of silence, 2 s of music, 2 s of silence; B: 0.5 s, 2 s, 0.
  a.add("/m/A.wav", track(kSecond, 2 * kSecond, 2 * kSecond, true));
  a.add("/m/B.wav", track(kSecond / 2, 2 * kSecond, 0, false));
  a.known["/m/A.wav"] = loudness(-20, -6, kSecond, 3 * kSecond);
  a.known["/m/B.wav"] = loudness(-20, -6, kSecond / 2, kSecond / 2 + 2 * kSecond);
  a.set([](Engine& e) { e.SkipSilence = true; });
  a.r.e->Play(0);
  a.r.idle();
  EXPECT_EQ(a.r.e->Status().Pos, 1'000'000'000) << "the clock counts from the file's start";
  a.render(5 * kSecond);
  EXPECT_EQ(Programme::firstAbove(a.left, 0), 0) << "A's music from the first frame";
  const int64_t bStart = Programme::firstAbove(a.right, 0);
  // A's music ends at 2 s; the advance takes one block to start B.
  EXPECT_GE(bStart, 2 * kSecond);
  EXPECT_LE(bStart, 2 * kSecond + 2 * kBlockFrames);
  EXPECT_EQ(a.left[static_cast<size_t>(2 * kSecond - 1)], kLevel);
  EXPECT_EQ(a.left[static_cast<size_t>(2 * kSecond)], 0);
  // With a fade too, the two pieces of music meet without a hole.
  Programme b;
  b.add("/m/A.wav", track(kSecond, 2 * kSecond, 2 * kSecond, true));
  b.add("/m/B.wav", track(kSecond / 2, 2 * kSecond, 0, false));
  b.known = a.known;
  b.set([](Engine& e) {
    e.SkipSilence = true;
    e.Crossfade = 1.0f;
  });
  b.r.e->Play(0);
  b.r.idle();
  b.render(4 * kSecond);
  for (int64_t f = 0; f < 3 * kSecond; ++f) {
    const double l = b.left[static_cast<size_t>(f)] / double(kLevel);
    const double r = b.right[static_cast<size_t>(f)] / double(kLevel);
    ASSERT_GT(l * l + r * r, 0.98) << "frame " << f;
  }
}

// What the presenter does while A fades into B (list A, B, C; fade of 2 s,
// caught in its middle).
TEST(Transition, TransportInTheMiddleOfAFade) {
  struct Case {
    const char* what;
    std::function<void(Programme&)> act;
    // After the action and 0.3 s: A's side (left), and the right side.
    bool aSounds;
    int16_t right;  // the right channel's last value
    std::vector<std::string> started;
  };
  const Case cases[] = {
      {"Stop silences both", [](Programme& a) { a.r.e->Stop(); }, false, 0, {"A", "B"}},
      {"Next cuts both and starts C", [](Programme& a) { a.r.e->Next(); }, false, 3000, {"A", "B", "C"}},
      {"Play(0) starts A again alone", [](Programme& a) { a.r.e->Play(0); }, true, 0, {"A", "B", "A"}},
      {"Removing B stops both", [](Programme& a) { a.r.e->Remove(1); }, false, 0, {"A", "B"}},
      {"Pause holds the fade",
       [](Programme& a) {
         a.r.e->TogglePlay();
         a.render(kSecond / 4);
         for (size_t i = a.left.size() - kBlockFrames; i < a.left.size(); ++i) ASSERT_EQ(a.left[i], 0);
         a.r.e->TogglePlay();
       },
       true, 0, {"A", "B"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Programme a;
    a.add("/m/A.wav", track(0, 4 * kSecond, 0, true));
    a.add("/m/B.wav", track(0, 4 * kSecond, 0, false));
    a.add("/m/C.wav", track(0, 4 * kSecond, 0, false, 3000));
    a.set([](Engine& e) { e.Crossfade = 2.0f; });
    a.r.e->Play(0);
    a.r.idle();
    a.render(3 * kSecond);  // the fade began near 2 s
    ASSERT_GT(a.left.back(), 0);
    ASSERT_GT(a.right.back(), 0);
    const int16_t rightBefore = a.right.back();
    c.act(a);
    a.r.idle();
    a.render(kSecond / 10);
    EXPECT_EQ(a.left.back() > 0, c.aSounds) << a.left.back();
    if (std::string(c.what).starts_with("Pause")) {
      // The fade went on where it was: B a little louder than before.
      EXPECT_GT(a.right.back(), rightBefore);
      EXPECT_LT(a.right.back(), kLevel);
    } else {
      EXPECT_EQ(a.right.back(), c.right);
    }
    EXPECT_EQ(a.r.started(), c.started);
    a.r.e->Stop();
    a.r.idle();
    EXPECT_EQ(a.r.files.live(), 0) << "no source left behind";
  }
}

TEST(Transition, TalkDucksBothSidesOfAFade) {
  Programme a;
  a.add("/m/A.wav", track(0, 4 * kSecond, 0, true));
  a.add("/m/B.wav", track(0, 4 * kSecond, 0, false));
  a.set([](Engine& e) {
    e.Crossfade = 2.0f;
    e.MicTalk = true;  // ducked to DuckLevel (0.25) before the fade
  });
  a.r.e->Play(0);
  a.r.idle();
  a.render(3 * kSecond);
  const double l = a.left.back() / (kLevel * 0.25);
  const double r = a.right.back() / (kLevel * 0.25);
  EXPECT_NEAR(l * l + r * r, 1.0, 0.02);
  EXPECT_GT(r, 0.1);
}

TEST(Transition, TheLastTrackEndsTheListAndRepeatFadesIntoTheFirst) {
  {
    Programme a;
    a.add("/m/A.wav", track(0, 3 * kSecond, 0, true));
    a.set([](Engine& e) { e.Crossfade = 2.0f; });
    a.r.e->Play(0);
    a.r.idle();
    a.render(4 * kSecond);
    // Nothing follows: A plays whole, then the list ends as always.
    EXPECT_EQ(a.left[static_cast<size_t>(3 * kSecond - 1)], kLevel);
    EXPECT_EQ(a.r.logged(), (std::vector<std::string>{kEndOfListLog}));
  }
  {
    Programme a;
    a.add("/m/A.wav", track(0, 3 * kSecond, 0, true));
    a.set([](Engine& e) {
      e.Crossfade = 1.0f;
      e.Repeat = true;
    });
    a.r.e->Play(0);
    a.r.idle();
    a.render(6 * kSecond);
    // A fades into itself: the left side never drops through the fades.
    for (int64_t f = 0; f < 5 * kSecond; ++f) ASSERT_GT(a.left[static_cast<size_t>(f)], kLevel * 0.7) << f;
    EXPECT_GE(a.r.started().size(), 3u);
  }
}

TEST(Transition, RenderAllocatesNothingThroughFades) {
#if !ZC_COUNTS_NEW
  GTEST_SKIP() << "allocations are not counted under TSan";
#endif
  Programme a;
  for (const char* p : {"/m/A.wav", "/m/B.wav", "/m/C.wav"}) {
    a.add(p, track(kSecond / 4, kSecond, kSecond / 4, p[3] == 'A'));
    a.known[p] = loudness(-14, -3, kSecond / 4, kSecond / 4 + kSecond);
  }
  a.left.reserve(20 * kSecond);
  a.right.reserve(20 * kSecond);
  a.set([](Engine& e) {
    e.Crossfade = 0.5f;
    e.SkipSilence = true;
    e.Level = true;
    e.Repeat = true;
  });
  a.r.e->Play(0);
  a.r.idle();
  long allocations = 0;
  for (int i = 0; i < 400; ++i) {
    const long start = test::threadNews();
    a.r.e->Render(a.block);
    allocations += test::threadNews() - start;
    a.r.idle();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_GE(a.r.started().size(), 8u) << "fades happened during the counted renders";
}

}  // namespace
}  // namespace zc
