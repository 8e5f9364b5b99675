// The mixer: soft clip, gain ramps, ducking, the speaker mix, meters, the
// microphone queue, and that Render allocates nothing.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "dsp/micfx.h"
#include "dsp/presets.h"
#include "dsp/processor.h"
#include "engine/test_rig.h"
#include "tests/support/allocations.h"

namespace zc {
namespace {

using test::constant;
using test::Rig;
using namespace std::chrono_literals;

// One long track of constant left/right samples, and a voice fed into the
// queue as a capture thread would, one block per render.
struct Mix {
  Rig r;
  std::vector<int16_t> prog = std::vector<int16_t>(kBlockSamples);
  std::vector<int16_t> spk = std::vector<int16_t>(kBlockSamples);
  std::vector<int16_t> voice;
  int sinkCalls = 0;

  Mix(int16_t musicL, int16_t musicR, int16_t voiceL = 0, int16_t voiceR = 0)
      : voice(constant(kBlockFrames, voiceL, voiceR)) {
    r.e->Sink = [this](std::span<const int16_t> b) {
      ASSERT_EQ(b.size(), prog.size());
      std::copy(b.begin(), b.end(), prog.begin());
      ++sinkCalls;
    };
    if (musicL != 0 || musicR != 0) {
      r.files.add("/m/Uno.mp3", constant(44100 * 20, musicL, musicR));
      r.e->AddAt({"/m/Uno.mp3"}, -1);
      r.idle();
      r.e->Play(0);
      r.idle();
    }
  }
  void set(const std::function<void(Engine&)>& f) { r.e->Set(f); }
  void render(int blocks = 1) {
    for (int i = 0; i < blocks; ++i) {
      r.e->PushMic(voice);
      r.e->Render(spk);
    }
  }
};

TEST(SoftClip, ExactValues) {
  const struct {
    float in;
    int16_t out;
  } cases[] = {{32767, 30383},   {-32768, -30384}, {100000, 32470}, {-100000, -32471},
               {28000, 28000},   {-28000, -28000}, {0.5f, 0},       {-12345.9f, -12345}};
  for (const auto& c : cases) EXPECT_EQ(clamp16(softClip(c.in)), c.out) << c.in;
}

TEST(Mixer, SilenceStillReachesTheSink) {
  Mix m(0, 0);
  m.render(3);
  EXPECT_EQ(m.sinkCalls, 3);
  for (size_t i = 0; i < m.prog.size(); ++i) {
    ASSERT_EQ(m.prog[i], 0);
    ASSERT_EQ(m.spk[i], 0);
  }
}

TEST(Mixer, FullScaleMusicIsBentBySoftClip) {
  Mix m(32767, -32768);
  m.set([](Engine& e) {
    e.MusicVol = 1;
    e.Master = 1;
  });
  m.render();
  EXPECT_EQ(m.prog[0], 30383);
  EXPECT_EQ(m.prog[1], -30384);
  EXPECT_EQ(m.spk[0], 30383) << "the speakers are clipped the same way";
  EXPECT_EQ(m.spk[1], -30384);
}

// Music on the left, voice on the right, so that each side shows one gain.
// The first frame of a block carries the gain reached by the block before;
// the middle frame lies halfway between the old and the new gain.
TEST(Mixer, TalkRampsDuckOverThreeBlocksAndOpenOverFour) {
  const float M = 10000, V = 10000;
  Mix m(10000, 0, 0, 10000);
  m.set([](Engine& e) { e.Master = 1; });
  m.render(3);  // the music settles from 1 to MusicVol 0.8
  m.set([](Engine& e) { e.MicTalk = true; });
  const struct {
    float music, mic;
  } talk[] = {{0.8f, 0}, {0.55f, 0.35f}, {0.3f, 0.7f}, {0.2f, 1.05f}, {0.2f, 1.2f}, {0.2f, 1.2f}};
  // Tolerance: 1, the truncation to 16 bits.
  for (size_t b = 0; b < std::size(talk); ++b) {
    SCOPED_TRACE("talk block " + std::to_string(b));
    m.render();
    EXPECT_NEAR(m.prog[0], M * talk[b].music, 1);
    EXPECT_NEAR(m.prog[1], V * talk[b].mic, 1);
    if (b + 1 < std::size(talk)) {
      const size_t mid = kBlockFrames;  // frame 576: t = 0.5
      EXPECT_NEAR(m.prog[mid], M * (talk[b].music + talk[b + 1].music) / 2, 1);
      EXPECT_NEAR(m.prog[mid + 1], V * (talk[b].mic + talk[b + 1].mic) / 2, 1);
    }
  }
  m.set([](Engine& e) { e.MicTalk = false; });
  const struct {
    float music, mic;
  } release[] = {{0.2f, 1.2f}, {0.45f, 0.85f}, {0.7f, 0.5f}, {0.8f, 0.15f}, {0.8f, 0}};
  for (size_t b = 0; b < std::size(release); ++b) {
    SCOPED_TRACE("release block " + std::to_string(b));
    m.render();
    EXPECT_NEAR(m.prog[0], M * release[b].music, 1);
    EXPECT_NEAR(m.prog[1], V * release[b].mic, 1);
  }
}

// Steady state after the ramps: programme and speakers for each setting.
TEST(Mixer, SteadyLevelsForEachSetting) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> set;
    int progL, progR, spkL, spkR;
  };
  const Case cases[] = {
      {"closed", [](Engine&) {}, 8000, 0, 8000, 0},
      {"talk ducks", [](Engine& e) { e.MicTalk = true; }, 2000, 12000, 2000, 0},
      {"duck level", [](Engine& e) { e.MicTalk = true; e.DuckLevel = 0.5f; e.MusicVol = 1; }, 5000, 12000, 5000, 0},
      {"fixed without ducking", [](Engine& e) { e.MicFixed = true; e.Duck = false; }, 8000, 12000, 8000, 0},
      {"master", [](Engine& e) { e.MicFixed = true; e.Master = 0.5f; }, 1000, 6000, 1000, 0},
      {"pc sound: always open, 1.25x", [](Engine& e) { e.PCAsMic = true; }, 8000, 10000, 0, 0},
      {"pc sound never ducks", [](Engine& e) { e.PCAsMic = true; e.MicTalk = true; e.MonitorMic = true; }, 8000,
       10000, 0, 0},
      {"monitor", [](Engine& e) { e.MicTalk = true; e.MonitorMic = true; e.MonitorVol = 0.5f; }, 2000, 12000, 2000,
       6000},
      {"mute out", [](Engine& e) { e.MicTalk = true; e.MonitorMic = true; e.MuteOut = true; }, 2000, 12000, 0, 0},
      {"speaker vol 0.5",
       [](Engine& e) { e.MicTalk = true; e.MonitorMic = true; e.MonitorVol = 1; e.SpeakerVol = 0.5f; }, 2000, 12000,
       1000, 6000},
      {"speaker vol 0.999 untouched", [](Engine& e) { e.SpeakerVol = 0.999f; }, 8000, 0, 8000, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mix m(10000, 0, 0, 10000);
    m.set([&](Engine& e) {
      e.Master = 1;
      c.set(e);
    });
    m.render(8);
    const size_t last = kBlockSamples - 2;
    EXPECT_NEAR(m.prog[last], c.progL, 1);
    EXPECT_NEAR(m.prog[last + 1], c.progR, 1);
    EXPECT_NEAR(m.spk[last], c.spkL, 1);
    EXPECT_NEAR(m.spk[last + 1], c.spkR, 1);
  }
}

// The microphone chain treats the voice before the mix (but never the
// computer's own sound); the air processor treats the programme only.
TEST(Mixer, ProcessingStagesSitWhereTheyBelong) {
  // With every effect off, an enabled chain still makes the voice mono:
  // voice on the right only comes out at half level on both sides.
  MicFXSettings mono;
  mono.Enabled = true;
  mono.Ratio = 1;
  auto fx = NewMicFX(mono);
  ProcSettings louder;
  louder.Enabled = true;
  louder.EQOn = true;
  louder.EQGain = 20 * std::log10(2.0);  // x2 after the equaliser
  auto proc = NewProcessor(louder);

  struct Case {
    const char* name;
    bool pc, withProc;
    int progL, progR, spkR;
  };
  const Case cases[] = {
      {"voice through the chain", false, false, 6000, 6000, 6000},
      {"computer sound skips the chain", true, false, 0, 10000, 0},
      {"processor doubles the programme, not the speakers", false, true, 12000, 12000, 6000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mix m(0, 0, 0, 10000);
    m.set([&](Engine& e) {
      e.Master = 1;
      e.MicFixed = true;
      e.MonitorMic = true;
      e.MonitorVol = 1;
      e.PCAsMic = c.pc;
      e.MicFX = fx.get();
      e.Proc = c.withProc ? proc.get() : nullptr;
    });
    m.render(8);
    const size_t last = kBlockSamples - 2;
    EXPECT_NEAR(m.prog[last], c.progL, 2);
    EXPECT_NEAR(m.prog[last + 1], c.progR, 2);
    EXPECT_NEAR(m.spk[last + 1], c.spkR, 2);
    m.set([](Engine& e) {
      e.MicFX = nullptr;
      e.Proc = nullptr;
    });
  }
}

// With no device playing them (the clock, an offline render), the speakers
// get silence and the programme is what it would have been.
TEST(Mixer, NoSpeakerMixWithoutSpeakers) {
  Mix with(-10001, 10001, 3000, 3000), without(-10001, 10001, 3000, 3000);
  for (Mix* m : {&with, &without}) {
    m->set([m, &without](Engine& e) {
      e.MusicVol = 1;
      e.MicFixed = true;
      e.MonitorMic = true;
      e.Speakers = m != &without;
    });
    m->render(5);
  }
  EXPECT_EQ(with.prog, without.prog);
  EXPECT_NE(with.spk, std::vector<int16_t>(kBlockSamples));
  EXPECT_EQ(without.spk, std::vector<int16_t>(kBlockSamples));
}

// Between talks the microphone chain rests (nothing captured, the voice's
// gain at 0, its tails dead); the next talk sounds exactly as through a
// chain put to rest. Voice that keeps arriving while the microphone is
// closed still runs through the chain (its meters show it).
TEST(Mixer, MicrophoneChainRestsBetweenTalks) {
  const MicFXSettings s = findMicPreset("Estadio")->S;
  auto fx = NewMicFX(s);
  Mix m(0, 0, 4000, -2000);
  m.set([&](Engine& e) {
    e.MicFX = fx.get();
    e.MicFixed = true;
  });
  m.render(10);
  m.set([](Engine& e) { e.MicFixed = false; });
  for (int b = 0; b < 400; ++b) m.r.e->Render(m.spk);  // 10 s, nothing captured
  EXPECT_LT(fx->Meters().In, -170);
  m.set([](Engine& e) { e.MicFixed = true; });
  std::vector<int16_t> talk;
  for (int b = 0; b < 6; ++b) {
    m.render();
    talk.insert(talk.end(), m.prog.begin(), m.prog.end());
  }

  auto rested = NewMicFX(s);
  rested->Rest();
  Mix ref(0, 0, 4000, -2000);
  ref.set([&](Engine& e) {
    e.MicFX = rested.get();
    e.MicFixed = true;
  });
  std::vector<int16_t> want;
  for (int b = 0; b < 6; ++b) {
    ref.render();
    want.insert(want.end(), ref.prog.begin(), ref.prog.end());
  }
  EXPECT_EQ(talk, want);
  EXPECT_NE(talk, std::vector<int16_t>(talk.size()));

  m.set([](Engine& e) { e.MicFixed = false; });
  m.render(200);  // captured but off air
  EXPECT_NEAR(fx->Meters().In, 20 * std::log10(1000.0 / 32768), 0.01);  // (4000 - 2000) / 2
  m.set([](Engine& e) { e.MicFX = nullptr; });
  ref.set([](Engine& e) { e.MicFX = nullptr; });
}

TEST(Mixer, SpeakerVolumeTruncatesTowardZero) {
  Mix m(-10001, 10001);
  m.set([](Engine& e) {
    e.MusicVol = 1;
    e.Master = 1;
    e.SpeakerVol = 0.5f;
  });
  m.render();
  EXPECT_EQ(m.prog[0], -10001);
  EXPECT_EQ(m.spk[0], -5000);
  EXPECT_EQ(m.spk[1], 5000);
}

TEST(Mixer, MetersHoldTheBlockMaximumAndDecay) {
  Mix m(16384, -8192);
  m.set([](Engine& e) {
    e.MusicVol = 1;
    e.Master = 1;
  });
  m.render();
  EXPECT_FLOAT_EQ(m.r.e->Status().PeakL, 0.5f);
  EXPECT_FLOAT_EQ(m.r.e->Status().PeakR, 0.25f);
  m.r.e->Stop();
  m.render();
  EXPECT_FLOAT_EQ(m.r.e->Status().PeakL, 0.5f * 0.85f);
  m.render();
  EXPECT_FLOAT_EQ(m.r.e->Status().PeakL, 0.5f * 0.85f * 0.85f);
  EXPECT_FLOAT_EQ(m.r.e->Status().PeakR, 0.25f * 0.85f * 0.85f);
}

// The queue's contents are checked through the programme: with the
// computer's sound as input at MicVol 0.8 the voice gain settles at exactly
// 1 (0.8 × 1.25), and nothing else is mixed in.
TEST(MicQueue, KeepsTheNewestSamplesWhenOverfull) {
  struct Case {
    const char* name;
    std::vector<size_t> pushes;
    std::vector<size_t> wantQueued;
  };
  const Case cases[] = {
      {"steady capture faster than render", {2304, 2304, 2304, 2304, 2304}, {2304, 4608, 6912, 9216, 4608}},
      {"just over", {9216, 2}, {9216, 4608}},
      {"one huge push", {20000}, {4608}},
      {"small after full", {9000, 100, 300}, {9000, 9100, 4608}},
      {"odd trailing sample ignored", {3}, {2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Mix m(0, 0);
    m.set([](Engine& e) {
      e.Master = 1;
      e.PCAsMic = true;
    });
    m.voice.clear();
    m.render(5);
    ASSERT_EQ(m.r.e->micQueued(), 0u);
    std::vector<int16_t> all;
    for (size_t i = 0; i < c.pushes.size(); ++i) {
      std::vector<int16_t> s(c.pushes[i]);
      for (auto& v : s) v = static_cast<int16_t>(all.size() + (&v - s.data()) + 1);
      m.r.e->PushMic(s);
      all.insert(all.end(), s.begin(), s.begin() + static_cast<long>(s.size() & ~size_t{1}));
      EXPECT_EQ(m.r.e->micQueued(), c.wantQueued[i]) << "after push " << i;
    }
    const size_t q = c.wantQueued.back();
    std::vector<int16_t> out;
    while (out.size() < q + kBlockSamples) {
      m.render();
      out.insert(out.end(), m.prog.begin(), m.prog.end());
    }
    const std::vector<int16_t> want(all.end() - static_cast<long>(q), all.end());
    EXPECT_EQ(std::vector<int16_t>(out.begin(), out.begin() + static_cast<long>(q)), want);
    for (size_t i = q; i < out.size(); ++i) ASSERT_EQ(out[i], 0) << "a short queue gives silence, at " << i;
  }

  // Pushes of every size never leave more than the limit queued.
  Engine e;
  for (size_t k = 0; k < 3000; ++k) {
    std::vector<int16_t> s((k * 7919) % 6000);
    e.PushMic(s);
    ASSERT_LE(e.micQueued(), Engine::kMicQueueMax);
  }
}

TEST(Render, AllocatesNothing) {
#if !ZC_COUNTS_NEW
  GTEST_SKIP() << "allocations are not counted under TSan";
#endif
  Rig r;
  // Short tracks, so that some end inside the counted renders and the
  // advance to the next one starts from Render.
  for (const char* p : {"/m/A.mp3", "/m/B.mp3", "/m/C.mp3"}) r.files.add(p, constant(3000, 9000, -9000));
  r.e->AddAt({"/m/A.mp3", "/m/B.mp3", "/m/C.mp3"}, -1);
  auto proc = NewProcessor(ProcSettings{});
  auto fx = NewMicFX(MicFXSettings{});
  std::vector<int16_t> sinkCopy(kBlockSamples);
  r.e->Sink = [&](std::span<const int16_t> b) { std::copy(b.begin(), b.end(), sinkCopy.begin()); };
  r.e->Set([&](Engine& e) {
    e.Proc = proc.get();
    e.MicFX = fx.get();
    e.MicTalk = true;
    e.MonitorMic = true;
    e.SpeakerVol = 0.5f;
    e.Repeat = true;
  });
  r.idle();
  r.e->Play(0);
  r.idle();

  const std::vector<int16_t> voice = constant(kBlockFrames, 3000, 3000);
  const std::vector<int16_t> burst(12000, 5);
  std::vector<int16_t> block(kBlockSamples);
  long allocations = 0;
  int ended = 0;
  for (int i = 0; i < 40; ++i) {
    const size_t before = r.started().size();
    // Counted on this thread only: the engine's own threads (opens, the
    // advance) may allocate freely.
    const long start = test::threadNews();
    r.e->PushMic(voice);
    if (i % 7 == 0) r.e->PushMic(burst);
    r.e->Render(block);
    allocations += test::threadNews() - start;
    r.idle();  // lets the advance open the next track between blocks
    if (r.started().size() > before) ++ended;
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_GE(ended, 3) << "tracks ended and the advance ran during the counted renders";

  // Dead air: the alarm with its alert, the microphone's warning, and a
  // one-second fallback that loops, file after file, inside counted renders.
  r.files.add("/fill/tone.wav", constant(kSampleRate, 4000, 4000));
  r.e->SetFallback("/fill/tone.wav");
  r.e->Stop();
  r.e->Set([](Engine& e) {
    e.SilenceSeconds = 5;
    e.SilenceSound = true;
  });
  r.idle();
  allocations = 0;
  std::atomic<int> events{0};
  r.e->OnSilence = [&](const SilenceEvent&) { ++events; };
  for (int i = 0; i < 400; ++i) {
    const long start = test::threadNews();
    r.e->Render(block);
    allocations += test::threadNews() - start;
    r.idle();
  }
  EXPECT_EQ(allocations, 0);
  EXPECT_TRUE(r.e->FallbackOn());
  EXPECT_GE(events.load(), 3) << "the alarm, the fallback and the silent microphone were raised";
}

// A render thread, a capture thread and an editing thread together: run
// under TSan this finds unguarded state.
TEST(Threads, RenderCaptureAndEditingTogether) {
  Rig r;
  r.checkTitle = false;  // a racing Play may change the title before OnTrack runs
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    paths.push_back("/m/" + std::to_string(i) + ".mp3");
    if (i != 4) r.files.add(paths.back(), constant(5000 + 997 * static_cast<size_t>(i), 1000, -1000));
  }
  r.e->AddAt(paths, -1);
  r.e->Set([](Engine& e) { e.Repeat = true; });
  r.e->Play(0);
  std::atomic<bool> stop{false};
  std::thread render([&] {
    std::vector<int16_t> block(kBlockSamples);
    while (!stop) r.e->Render(block);
  });
  std::thread capture([&] {
    const std::vector<int16_t> piece = constant(1152, 100, 100);
    while (!stop) {
      r.e->PushMic(piece);
      std::this_thread::yield();
    }
  });
  const auto until = std::chrono::steady_clock::now() + 2s;
  for (int k = 0; std::chrono::steady_clock::now() < until; ++k) {
    switch (k % 9) {
      case 0: r.e->Move(k % 6, 1); break;
      case 1: r.e->Play(k % 6); break;
      case 2: (void)r.e->Status(); break;
      case 3: r.e->Set([k](Engine& e) { e.MicTalk = k % 2 == 0; }); break;
      case 4: r.e->Next(); break;
      case 5: r.e->AddAt({paths[static_cast<size_t>(k % 6)]}, 0); break;
      case 6: r.e->Remove(k % 7); break;
      case 7: r.e->TogglePlay(); break;
      case 8: (void)r.e->MoveTo(k % 5, 2); break;
    }
    if (r.e->Items().size() > 12) r.e->Remove(0);
    std::this_thread::sleep_for(1ms);
  }
  stop = true;
  render.join();
  capture.join();
  r.idle();
  EXPECT_GT(r.started().size(), 0u);
}

}  // namespace
}  // namespace zc
