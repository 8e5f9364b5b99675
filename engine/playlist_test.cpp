// Playlist editing, transport, asynchronous opens and probing.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "engine/test_rig.h"
#include "media/test_audio.h"
#include "tests/support/sanitizers.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::constant;
using test::Rig;
using namespace std::chrono_literals;

const std::vector<std::string> kSix = {"/m/Uno.mp3",    "/m/Dos.mp3",   "/m/Tres.wav",
                                       "/m/Cuatro.mp3", "/m/Cinco.mp3", "/m/Seis.mp3"};

void addAudio(Rig& r, const std::vector<std::string>& paths, size_t frames = 44100) {
  for (const auto& p : paths) r.files.add(p, constant(frames, 1000, -1000));
  r.e->AddAt(paths, -1);
  r.idle();
}

// Renders blocks until pred holds (at most `limit` blocks), waiting for the
// engine's background work between blocks as the offline renderer does.
bool renderUntil(Rig& r, const std::function<bool()>& pred, int limit = 200) {
  std::vector<int16_t> block(kBlockSamples);
  for (int i = 0; i < limit; ++i) {
    r.idle();
    if (pred()) return true;
    r.e->Render(block);
  }
  r.idle();
  return pred();
}

struct IndexCase {
  const char* name;
  int cur;  // -1: nothing started
  std::function<int(Engine&)> op;
  int wantReturn;                 // ignored for operations without a result
  int wantCur;
  std::vector<int> wantOrder;     // indices into kSix; -1 = an added file
  bool wantChange;
};

TEST(Playlist, IndexBookkeepingKeepsTheCurrentEntry) {
  const std::vector<int> same = {0, 1, 2, 3, 4, 5};
  const int none = 0;
  const std::vector<IndexCase> cases = {
      {"add at 0", 3, [](Engine& e) { e.AddAt({"/n/A.mp3", "/n/B.WAV"}, 0); return none; }, none, 5,
       {-1, -1, 0, 1, 2, 3, 4, 5}, true},
      {"add keeps only mp3 and wav", 3,
       [](Engine& e) { e.AddAt({"/n/A.MP3", "/n/b.wav", "/n/c.ogg", "/n.mp3/d", "/n/e"}, 99); return none; }, none,
       3, {0, 1, 2, 3, 4, 5, -1, -1}, true},
      {"add after cur", 3, [](Engine& e) { e.AddAt({"/n/A.mp3"}, 4); return none; }, none, 3,
       {0, 1, 2, 3, -1, 4, 5}, true},
      {"remove above", 3, [](Engine& e) { e.Remove(1); return none; }, none, 2, {0, 2, 3, 4, 5}, true},
      {"remove below", 3, [](Engine& e) { e.Remove(5); return none; }, none, 3, {0, 1, 2, 3, 4}, true},
      {"remove current", 3, [](Engine& e) { e.Remove(3); return none; }, none, -1, {0, 1, 2, 4, 5}, true},
      {"remove invalid", 3, [](Engine& e) { e.Remove(6); return none; }, none, 3, same, false},
      {"remove negative", 3, [](Engine& e) { e.Remove(-1); return none; }, none, 3, same, false},
      {"clear", 3, [](Engine& e) { e.Clear(); return none; }, none, -1, {}, true},
      {"move current up", 3, [](Engine& e) { return e.Move(3, -1); }, 2, 2, {0, 1, 3, 2, 4, 5}, true},
      {"move the one above down", 3, [](Engine& e) { return e.Move(2, 1); }, 3, 2, {0, 1, 3, 2, 4, 5}, true},
      {"move other", 3, [](Engine& e) { return e.Move(0, 1); }, 1, 3, {1, 0, 2, 3, 4, 5}, true},
      {"move past end", 3, [](Engine& e) { return e.Move(5, 1); }, 5, 3, same, false},
      {"move before start", 3, [](Engine& e) { return e.Move(0, -1); }, 0, 3, same, false},
      {"move from invalid", 3, [](Engine& e) { return e.Move(-1, 2); }, -1, 3, same, false},
      {"moveto 0 to 5", 3, [](Engine& e) { return e.MoveTo(0, 5); }, 5, 2, {1, 2, 3, 4, 5, 0}, true},
      {"moveto 5 to 0", 3, [](Engine& e) { return e.MoveTo(5, 0); }, 0, 4, {5, 0, 1, 2, 3, 4}, true},
      {"moveto current", 3, [](Engine& e) { return e.MoveTo(3, 0); }, 0, 0, {3, 0, 1, 2, 4, 5}, true},
      {"moveto same", 3, [](Engine& e) { return e.MoveTo(3, 3); }, 3, 3, same, false},
      {"moveto past end", 3, [](Engine& e) { return e.MoveTo(2, 6); }, 2, 3, same, false},
      {"duplicate above", 3, [](Engine& e) { return e.Duplicate(1); }, 2, 4, {0, 1, 1, 2, 3, 4, 5}, true},
      {"duplicate current", 3, [](Engine& e) { return e.Duplicate(3); }, 4, 3, {0, 1, 2, 3, 3, 4, 5}, true},
      {"duplicate invalid", 3, [](Engine& e) { return e.Duplicate(6); }, 6, 3, same, false},
      {"playnext from above", 3, [](Engine& e) { return e.PlayNext(0); }, 3, 2, {1, 2, 3, 0, 4, 5}, true},
      {"playnext from below", 3, [](Engine& e) { return e.PlayNext(5); }, 4, 3, {0, 1, 2, 3, 5, 4}, true},
      {"playnext current", 3, [](Engine& e) { return e.PlayNext(3); }, 3, 3, same, false},
      {"playnext invalid", 3, [](Engine& e) { return e.PlayNext(-2); }, -2, 3, same, false},
      {"playnext without current", -1, [](Engine& e) { return e.PlayNext(4); }, 4, -1, same, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    addAudio(r, kSix);
    if (c.cur >= 0) {
      r.e->Play(c.cur);
      r.idle();
    }
    const int before = r.changed();
    const int got = c.op(*r.e);
    r.idle();
    if (c.wantReturn != none || got != none) {
      EXPECT_EQ(got, c.wantReturn);
    }
    const auto st = r.e->Status();
    EXPECT_EQ(st.Cur, c.wantCur);
    std::vector<int> order;
    for (const auto& p : r.paths()) {
      int k = -1;
      for (size_t i = 0; i < kSix.size(); ++i) {
        if (kSix[i] == p) k = static_cast<int>(i);
      }
      order.push_back(k);
    }
    EXPECT_EQ(order, c.wantOrder);
    EXPECT_EQ(r.changed() > before, c.wantChange);
    if (c.cur >= 0 && c.wantCur >= 0) {
      // Still the same file, still playing.
      EXPECT_EQ(r.paths()[static_cast<size_t>(c.wantCur)], kSix[static_cast<size_t>(c.cur)]);
      EXPECT_TRUE(st.Playing);
    }
    if (c.wantCur == -1) {
      EXPECT_FALSE(st.Playing);
      EXPECT_EQ(st.Title, "");
    }
  }
}

TEST(Transport, StatesThroughPlayPauseStop) {
  Rig r;
  addAudio(r, kSix);
  r.files.hold(kSix[1]);
  r.e->Play(1);
  ASSERT_TRUE(r.files.waitEntered(kSix[1]));
  auto st = r.e->Status();
  EXPECT_TRUE(st.Playing);
  EXPECT_FALSE(st.Paused);
  EXPECT_EQ(st.Title, "Dos");

  // Pausing while opening: the open completes into the paused state.
  r.e->TogglePlay();
  r.files.release(kSix[1]);
  r.idle();
  EXPECT_EQ(r.started(), std::vector<std::string>{"Dos"});
  st = r.e->Status();
  EXPECT_TRUE(st.Playing && st.Paused);
  EXPECT_EQ(st.Dur, 1'000'000'000);  // from the source's 44 100 frames
  std::vector<int16_t> block(kBlockSamples);
  r.e->Render(block);
  EXPECT_EQ(r.e->Status().Pos, 0) << "a paused track's clock stands still";

  r.e->TogglePlay();
  r.e->Render(block);
  EXPECT_EQ(r.e->Status().Pos, int64_t{1152} * 1'000'000'000 / 44100);

  r.e->Stop();
  st = r.e->Status();
  EXPECT_FALSE(st.Playing || st.Paused);
  EXPECT_EQ(st.Cur, 1);
  EXPECT_EQ(st.Pos, 0);

  // TogglePlay from stopped restarts the current entry.
  r.e->TogglePlay();
  r.idle();
  EXPECT_EQ(r.started(), (std::vector<std::string>{"Dos", "Dos"}));
}

TEST(Transport, PrevAndNextWrap) {
  struct Case {
    const char* name;
    int cur;
    bool next;
    bool repeat;
    int want;
  };
  const Case cases[] = {
      {"prev from first starts last", 0, false, false, 5},
      {"prev without current starts last", -1, false, false, 5},
      {"prev", 3, false, false, 2},
      {"next", 3, true, false, 4},
      {"manual next on last wraps without repeat", 5, true, false, 0},
      {"next without current starts first", -1, true, false, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    addAudio(r, kSix);
    if (c.cur >= 0) r.e->Play(c.cur);
    r.idle();
    if (c.next) {
      r.e->Next();
    } else {
      r.e->Prev();
    }
    r.idle();
    EXPECT_EQ(r.e->Status().Cur, c.want);
    EXPECT_TRUE(r.e->Status().Playing);
    EXPECT_EQ(r.started().back(), r.e->Items()[static_cast<size_t>(c.want)].Title);
  }
  Rig empty;
  empty.e->Prev();
  empty.e->TogglePlay();
  empty.e->Next();
  empty.idle();
  EXPECT_FALSE(empty.e->Status().Playing);
  EXPECT_EQ(empty.logged(), std::vector<std::string>{"Fin de la lista de reproducción."});
}

// A later start, a stop or a removal while a file opens makes that open
// stale: its result is dropped. An edit that keeps the entry current (a move,
// an addition above it) does not.
TEST(Transport, StaleOpensAreDropped) {
  std::vector<int16_t> block(kBlockSamples);
  {
    SCOPED_TRACE("two quick plays");
    Rig r;
    addAudio(r, kSix);
    r.files.hold(kSix[0]);
    r.e->Play(0);
    ASSERT_TRUE(r.files.waitEntered(kSix[0]));
    r.files.add(kSix[1], constant(44100, 222, 222));
    r.e->Play(1);
    ASSERT_TRUE(r.files.waitEntered(kSix[1]));
    r.files.release(kSix[0]);
    r.idle();
    EXPECT_EQ(r.started(), std::vector<std::string>{"Dos"});
    EXPECT_EQ(r.e->Status().Cur, 1);
    r.e->Render(block);
    EXPECT_NE(block[0], 0) << "the second file sounds";
  }
  for (const bool remove : {true, false}) {
    SCOPED_TRACE(remove ? "removed while opening" : "stopped while opening");
    Rig r;
    addAudio(r, kSix);
    r.files.hold(kSix[2]);
    r.e->Play(2);
    ASSERT_TRUE(r.files.waitEntered(kSix[2]));
    if (remove) {
      r.e->Remove(2);
    } else {
      r.e->Stop();
    }
    r.files.release(kSix[2]);
    r.idle();
    EXPECT_TRUE(r.started().empty());
    EXPECT_TRUE(r.logged().empty());
    EXPECT_FALSE(r.e->Status().Playing);
    EXPECT_EQ(r.e->Status().Cur, remove ? -1 : 2);
  }
  {
    SCOPED_TRACE("moved and pushed down while opening");
    Rig r;
    addAudio(r, kSix);
    r.files.hold(kSix[2]);
    r.e->Play(2);
    ASSERT_TRUE(r.files.waitEntered(kSix[2]));
    EXPECT_EQ(r.e->Move(2, -1), 1);
    r.e->AddAt({"/n/Nueva.mp3"}, 0);
    r.files.release(kSix[2]);
    r.idle();
    EXPECT_EQ(r.started(), std::vector<std::string>{"Tres"});
    const auto st = r.e->Status();
    EXPECT_EQ(st.Cur, 2);
    EXPECT_TRUE(st.Playing);
    r.e->Render(block);
    EXPECT_NE(block[0], 0) << "the moved entry sounds";
  }
}

TEST(Transport, FailedOpensLogAndAdvance) {
  struct Case {
    const char* name;
    std::vector<bool> playable;  // per entry, from kSix
    bool repeat;
    std::vector<std::string> wantLog;
    std::vector<std::string> wantTracks;
  };
  const Case cases[] = {
      {"skips to the next entry", {false, true}, false, {"No se pudo abrir \"Uno\": No existe."}, {"Dos"}},
      {"last entry fails: end of list",
       {false},
       false,
       {"No se pudo abrir \"Uno\": No existe.", "Fin de la lista de reproducción."},
       {}},
      {"repeat with nothing playable stops after one round",
       {false, false, false},
       true,
       {"No se pudo abrir \"Uno\": No existe.", "No se pudo abrir \"Dos\": No existe.",
        "No se pudo abrir \"Tres\": No existe.", "Fin de la lista de reproducción."},
       {}},
      {"repeat wraps past a failure", {true, false}, true, {"No se pudo abrir \"Dos\": No existe."}, {"Uno"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    std::vector<std::string> paths;
    for (size_t i = 0; i < c.playable.size(); ++i) {
      paths.push_back(kSix[i]);
      if (c.playable[i]) r.files.add(kSix[i], constant(100, 5, 5));
    }
    r.e->AddAt(paths, -1);
    r.e->Set([&](Engine& e) { e.Repeat = c.repeat; });
    r.idle();
    r.e->Play(c.playable.size() == 2 && c.repeat ? 1 : 0);
    r.idle();
    EXPECT_EQ(r.logged(), c.wantLog);
    EXPECT_EQ(r.started(), c.wantTracks);
    if (c.wantTracks.empty()) {
      EXPECT_EQ(r.e->Status().Cur, -1);
    } else {
      EXPECT_TRUE(r.e->Status().Playing);
    }
  }
}

// What the file's source found at open (damage it will play past) is logged
// once, as the track starts, under the entry's title.
TEST(Transport, ASourcesNoticeIsLoggedWhenItsTrackStarts) {
  Rig r;
  r.files.add(kSix[0], constant(100, 5, 5));
  r.files.add(kSix[1], constant(100, 5, 5));
  const SourceOpener plain = r.files.opener();
  r.e->opener = [plain](const std::string& path) {
    auto opened = plain(path);
    if (opened && path == kSix[0])
      opened.value()->SetNotice("MP3 dañado a los 0:36: se salta la parte dañada");
    return opened;
  };
  r.e->AddAt({kSix[0], kSix[1]}, -1);
  r.idle();
  r.e->Play(0);
  r.idle();
  r.e->Play(1);
  r.idle();
  EXPECT_EQ(r.started(), (std::vector<std::string>{"Uno", "Dos"}));
  EXPECT_EQ(r.logged(), std::vector<std::string>{"\"Uno\": MP3 dañado a los 0:36: se salta la parte dañada"});
}

TEST(Transport, EndOfTrackAdvancesThenEndsTheList) {
  Rig r;
  r.files.add(kSix[0], constant(1000, 5000, -5000));  // ends inside the first block
  r.files.add(kSix[1], constant(3000, 7, 7));
  r.e->AddAt({kSix[0], kSix[1]}, -1);
  r.e->Set([](Engine& e) {
    e.MusicVol = 1;
    e.Master = 1;
  });
  r.idle();
  r.e->Play(0);
  r.idle();

  std::vector<int16_t> block(kBlockSamples);
  r.e->Render(block);
  EXPECT_EQ(block[0], 5000);
  EXPECT_EQ(block[2 * 999 + 1], -5000);
  for (size_t i = 2000; i < block.size(); ++i) ASSERT_EQ(block[i], 0) << "rest of the block is silence, at " << i;
  EXPECT_EQ(r.started(), std::vector<std::string>{"Uno"}) << "no advance before the read that returns 0";

  r.e->Render(block);  // the read returns 0: silence, and the advance starts
  for (int16_t s : block) ASSERT_EQ(s, 0);
  r.idle();
  EXPECT_EQ(r.started(), (std::vector<std::string>{"Uno", "Dos"}));
  EXPECT_EQ(r.e->Status().Cur, 1);
  r.e->Render(block);
  EXPECT_EQ(block[0], 7);

  // The last track ends with Repeat off: stop, no current entry, one line.
  ASSERT_TRUE(renderUntil(r, [&] { return !r.e->Status().Playing; }));
  EXPECT_EQ(r.e->Status().Cur, -1);
  EXPECT_EQ(r.logged(), std::vector<std::string>{"Fin de la lista de reproducción."});

  // With Repeat on the automatic advance wraps instead.
  r.e->Set([](Engine& e) { e.Repeat = true; });
  r.e->Play(1);
  ASSERT_TRUE(renderUntil(r, [&] { return r.started().size() == 4; }));
  EXPECT_EQ(r.started().back(), "Uno");
}

// Near the end of a track the entry that follows is opened ahead, so the
// change of track takes a ready source: the block after the one that found
// the end plays it, with no open in between. An edit that changes what
// follows opens the new follower instead; a stop closes it.
TEST(Transport, TheNextEntryIsOpenedAheadAndTakenAtTheChange) {
  Rig r;
  r.files.add(kSix[0], constant(3000, 5, 5));  // far under 20 s: asked for at once
  r.files.add(kSix[1], constant(3000, 7, 7));
  r.files.add(kSix[2], constant(3000, 9, 9));
  r.e->AddAt({kSix[0], kSix[1], kSix[2]}, -1);
  r.e->Set([](Engine& e) {
    e.MusicVol = 1;
    e.Master = 1;
  });
  r.idle();
  r.e->Play(0);
  r.idle();
  std::vector<int16_t> block(kBlockSamples);
  const auto render = [&] {
    r.e->Render(block);
    r.idle();
  };
  render();
  EXPECT_TRUE(r.files.waitEntered(kSix[1]));
  EXPECT_EQ(r.files.live(), 2);

  EXPECT_EQ(r.e->PlayNext(2), 1);  // Tres now follows Uno
  render();
  EXPECT_TRUE(r.files.waitEntered(kSix[2]));
  EXPECT_EQ(r.files.live(), 2) << "Dos, opened ahead before, is closed";

  // From here an open of Tres would hang: the change must not open it.
  r.files.hold(kSix[2]);
  int silent = 0;
  while (block[0] != 9 && silent < 10) {
    render();
    if (block[0] == 0) ++silent;
  }
  r.files.release(kSix[2]);
  EXPECT_EQ(block[0], 9);
  EXPECT_EQ(silent, 1) << "only the block whose read found the end";
  EXPECT_EQ(r.started(), (std::vector<std::string>{"Uno", "Tres"}));

  render();  // Dos follows Tres: opened ahead too
  EXPECT_EQ(r.files.live(), 2);
  r.e->Stop();
  EXPECT_EQ(r.files.live(), 0) << "a stopped engine holds no file open";
}

// A source whose disk was late (it gave silence in places) is logged once
// per track, from the advance worker.
TEST(Transport, ALateDiskIsLoggedOncePerTrack) {
  class LateSource final : public test::FakeSource {
   public:
    using FakeSource::FakeSource;
    uint64_t Underruns() const override { return 2; }
  };
  Rig r;
  r.e->opener = [](const std::string&) -> Result<std::unique_ptr<Source>> {
    return std::unique_ptr<Source>(std::make_unique<LateSource>(constant(10 * kBlockFrames, 3, 3)));
  };
  r.e->AddAt({kSix[0], kSix[1]}, -1);
  r.idle();
  r.e->Play(0);
  ASSERT_TRUE(renderUntil(r, [&] { return !r.e->Status().Playing; }));
  EXPECT_EQ(r.logged(), (std::vector<std::string>{
                            "Lectura lenta del disco: \"Uno\" tuvo cortes de silencio porque el disco no "
                            "entregó los datos a tiempo.",
                            "Lectura lenta del disco: \"Dos\" tuvo cortes de silencio porque el disco no "
                            "entregó los datos a tiempo.",
                            "Fin de la lista de reproducción.",
                        }));
}

// The end of a track hands its advance to a worker, which first releases the
// finished source. A transport move landing before the advance (held here in
// that release) wins: the advance belongs to the track that ended and is
// dropped. An edit that keeps the entry current does not cancel it.
TEST(Transport, EndOfTrackAdvanceGivesWayToALaterMove) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> act;
    bool wantPlaying;
    int wantCur;
    std::vector<std::string> wantTracks;
  };
  const Case cases[] = {
      {"stop", [](Engine& e) { e.Stop(); }, false, 0, {"Uno"}},
      {"play another entry", [](Engine& e) { e.Play(3); }, true, 3, {"Uno", "Cuatro"}},
      {"manual next", [](Engine& e) { e.Next(); }, true, 1, {"Uno", "Dos"}},
      {"remove the entry that ended", [](Engine& e) { e.Remove(0); }, false, -1, {"Uno"}},
      {"clear", [](Engine& e) { e.Clear(); }, false, -1, {"Uno"}},
      {"move it down: the advance still follows it", [](Engine& e) { e.Move(0, 1); }, true, 2, {"Uno", "Tres"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    addAudio(r, kSix);
    r.files.add(kSix[0], constant(1000, 5, 5));  // ends inside the first block
    r.e->Play(0);
    r.idle();
    r.files.holdClose(kSix[0]);
    std::vector<int16_t> block(kBlockSamples);
    r.e->Render(block);
    r.e->Render(block);  // the read returns 0: the advance is requested
    ASSERT_TRUE(r.files.waitClosing(kSix[0]));
    c.act(*r.e);
    r.files.releaseClose(kSix[0]);
    r.idle();
    const auto st = r.e->Status();
    EXPECT_EQ(st.Playing, c.wantPlaying);
    EXPECT_EQ(st.Cur, c.wantCur);
    EXPECT_EQ(r.started(), c.wantTracks);
    EXPECT_TRUE(r.logged().empty());
  }
}

// The same after a failed open: a move made while the failure is being
// logged is not overridden by the advance that follows the failure.
TEST(Transport, FailedOpenAdvanceGivesWayToALaterMove) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> act;
    bool wantPlaying;
    int wantCur;
    std::vector<std::string> wantTracks;
  };
  const Case cases[] = {
      {"stop", [](Engine& e) { e.Stop(); }, false, 0, {}},
      {"play another entry", [](Engine& e) { e.Play(3); }, true, 3, {"Cuatro"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    for (size_t i = 1; i < kSix.size(); ++i) r.files.add(kSix[i], constant(44100, 5, 5));
    r.e->AddAt(kSix, -1);
    r.idle();
    std::vector<std::string> logged;
    r.e->Log = [&](const std::string& line) {
      logged.push_back(line);
      c.act(*r.e);  // the lock is released while the line is logged
    };
    r.e->Play(0);
    r.idle();
    const auto st = r.e->Status();
    EXPECT_EQ(st.Playing, c.wantPlaying);
    EXPECT_EQ(st.Cur, c.wantCur);
    EXPECT_EQ(r.started(), c.wantTracks);
    EXPECT_EQ(logged, std::vector<std::string>{"No se pudo abrir \"Uno\": No existe."});
  }
}

// PlayNext racing another edit from another thread: whatever the timing, the
// result is one of the two orders in which the calls could have run one after
// the other. A target computed before the lock was given up and used after
// it (a move placed by stale indices) gives a third result.
TEST(Playlist, PlayNextRacingAnEditEndsAsOneOrTheOther) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> edit;
  };
  const Case cases[] = {
      {"the first entry moved below", [](Engine& e) { e.MoveTo(0, 4); }},
      {"the last entry moved to the top", [](Engine& e) { e.MoveTo(5, 0); }},
      {"the first entry duplicated", [](Engine& e) { e.Duplicate(0); }},
  };
  using Outcome = std::pair<std::vector<std::string>, int>;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    const auto reset = [&] {
      r.e->Clear();
      addAudio(r, kSix);
      r.e->Play(1);
      r.idle();
    };
    const auto outcome = [&] { return Outcome{r.paths(), r.e->Status().Cur}; };
    reset();
    EXPECT_EQ(r.e->PlayNext(5), 2);
    c.edit(*r.e);
    const Outcome playNextFirst = outcome();
    reset();
    c.edit(*r.e);
    r.e->PlayNext(5);
    const Outcome editFirst = outcome();

    // Both threads spin on the same start flag each round, so that the two
    // calls overlap as closely as the machine allows.
    std::atomic<int> round{0};
    std::atomic<int> done{0};
    std::thread other([&] {
      for (int k = 1;; ++k) {
        int now;
        while ((now = round.load()) >= 0 && now < k) std::this_thread::yield();
        if (now < 0) return;
        c.edit(*r.e);
        done.fetch_add(1);
      }
    });
    int odd = 0;
    // Each round meets the gap only now and then: on a loaded machine a few
    // rounds in a thousand did before the move was made under one lock.
    // Under the sanitizers rounds are slow: TSan checks the lock itself, and
    // ASan's run repeats what the plain build already swept.
    constexpr int kRounds = ZC_UNDER_TSAN ? 100 : ZC_UNDER_ASAN ? 300 : 3000;
    for (int k = 1; k <= kRounds; ++k) {
      reset();
      done = 0;
      round = k;
      // A delay that sweeps a few microseconds, so that some round meets
      // the other thread's call wherever the gap in PlayNext falls.
      for (int spin = 0; spin < k % 50 * 20; ++spin) std::atomic_signal_fence(std::memory_order_seq_cst);
      r.e->PlayNext(5);
      while (done.load() == 0) std::this_thread::yield();
      const Outcome got = outcome();
      if (got != playNextFirst && got != editFirst) ++odd;
    }
    round = -1;
    other.join();
    EXPECT_EQ(odd, 0) << "rounds out of " << kRounds << " ending in neither order";
  }
}

// Two threads editing at once, with a probe thread behind every addition
// (probes write their findings into the list too): no edit is lost or
// applied twice, and the playing entry stays current and sounding through
// all of them, as a render thread and a status poller see it.
TEST(Playlist, ConcurrentEditsLoseNothing) {
  Rig r;
  const std::string playing = "/m/Actual.mp3";
  r.files.add(playing, constant(44100 * 60, 1000, 1000));
  r.e->AddAt({playing}, -1);
  r.idle();
  r.e->Play(0);
  r.idle();

  std::atomic<bool> stop{false};
  std::atomic<int> silentBlocks{0};
  std::atomic<int> badStatus{0};
  r.e->Sink = [&](std::span<const int16_t> b) {
    if (b[0] == 0) silentBlocks.fetch_add(1);
  };
  std::thread render([&] {
    std::vector<int16_t> block(kBlockSamples);
    // At most 40 s of the 60 s track, so that it never ends by itself.
    for (int n = 0; n < 1500 && !stop; ++n) r.e->Render(block);
  });
  std::thread poller([&] {
    while (!stop) {
      const EngineStatus st = r.e->Status();
      if (!st.Playing || st.Title != "Actual") badStatus.fetch_add(1);
    }
  });
  constexpr int kEach = 150;
  const auto editor = [&](const std::string& tag) {
    for (int i = 0; i < kEach; ++i) {
      r.e->AddAt({"/m/" + tag + std::to_string(i) + ".mp3"}, i % 3 == 0 ? 0 : -1);
      const int n = static_cast<int>(r.e->Items().size());
      r.e->MoveTo(i % n, i * 7 % n);
      if (i % 5 == 0) r.e->Move(i % n, 1);
    }
  };
  std::thread a(editor, "a");
  std::thread b(editor, "b");
  a.join();
  b.join();
  stop = true;
  render.join();
  poller.join();
  r.idle();

  std::vector<std::string> want = {playing};
  for (int i = 0; i < kEach; ++i) {
    want.push_back("/m/a" + std::to_string(i) + ".mp3");
    want.push_back("/m/b" + std::to_string(i) + ".mp3");
  }
  std::vector<std::string> got = r.paths();
  const int cur = r.e->Status().Cur;
  ASSERT_GE(cur, 0);
  EXPECT_EQ(got[static_cast<size_t>(cur)], playing);
  std::sort(want.begin(), want.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(got, want);
  EXPECT_EQ(badStatus.load(), 0);
  EXPECT_EQ(silentBlocks.load(), 0) << "the music stopped during the edits";
}

TEST(Probe, FillsLengthAndTagsIntoEveryEntryOfTheFile) {
  if (!test::haveTool("lame")) return;
  test::TempDir dir;
  ASSERT_TRUE(test::encodeMp3(dir, "x.mp3", test::toneWav(44100, 2, 1.0), "--tt Cancion --ta Artista"));
  const std::string wav = dir.file("Tono de prueba.wav");
  test::writeFile(wav, test::toneWav(44100, 2, 0.5));
  const std::string mp3 = dir.file("x.mp3");

  Rig r;
  r.e->opener = [](const std::string& path) { return OpenSource(path); };
  r.e->AddAt({mp3, wav, mp3}, -1);
  auto items = r.e->Items();
  ASSERT_EQ(items.size(), 3u);
  r.idle();
  items = r.e->Items();
  EXPECT_EQ(items[0].Title, "Artista - Cancion");
  EXPECT_EQ(items[0].Artist, "Artista");
  EXPECT_EQ(items[0].Song, "Cancion");
  EXPECT_GT(items[0].Dur, 900'000'000);
  EXPECT_EQ(items[2].Title, items[0].Title);
  EXPECT_EQ(items[2].Dur, items[0].Dur);
  EXPECT_EQ(items[1].Title, "Tono de prueba");
  // The probe counts the WAV's header bytes too (about 0.25 ms)...
  EXPECT_GE(items[1].Dur, 500'000'000);
  EXPECT_LT(items[1].Dur, 501'000'000);
  EXPECT_GE(r.changed(), 2) << "once for the addition, once after the probe";

  // A file deleted after being added fails to open; playback moves on.
  std::filesystem::remove(mp3);
  r.e->Play(0);
  r.idle();
  const auto log = r.logged();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0].rfind("No se pudo abrir \"Artista - Cancion\": ", 0), 0u) << log[0];
  EXPECT_EQ(r.started(), std::vector<std::string>{"Tono de prueba"});
  EXPECT_EQ(r.e->Status().Cur, 1);
  // ...and the opened source's exact length replaces it.
  EXPECT_EQ(r.e->Status().Dur, 500'000'000);
}

// What cannot play is known when it is added: no length, and the reason the
// open gives, which playing it then logs.
TEST(Probe, RefusedFilesCarryTheOpensReason) {
  test::TempDir dir;
  struct Case {
    std::string name;
    std::vector<uint8_t> bytes;
    std::string refusal;
  };
  const Case cases[] = {
      {"bien.wav", test::toneWav(44100, 2, 0.5), ""},
      {"int32.wav", test::wavBytes(test::fmtBody(1, 2, 44100, 32), std::vector<uint8_t>(8000)), ""},
      {"doble.wav", test::wavBytes(test::fmtBody(3, 2, 44100, 64), std::vector<uint8_t>(16000)),
       "WAV: formato no soportado (usa PCM 16/24 bits)"},
      {"un-hercio.wav", test::wavBytes(test::fmtBody(1, 2, 1, 16), std::vector<uint8_t>(40000)),
       "WAV: frecuencia de muestreo no soportada (1 Hz)"},
      {"texto.mp3", std::vector<uint8_t>(5000, 'x'), "no es un MP3 válido"},
  };
  std::vector<std::string> paths;
  for (const Case& c : cases) {
    test::writeFile(dir.file(c.name), c.bytes);
    paths.push_back(dir.file(c.name));
  }
  Rig r;
  r.e->opener = [](const std::string& path) { return OpenSource(path); };
  r.e->AddAt(paths, -1);
  r.idle();
  const auto items = r.e->Items();
  ASSERT_EQ(items.size(), std::size(cases));
  for (size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(items[i].Refusal, cases[i].refusal);
    EXPECT_EQ(items[i].Dur > 0, cases[i].refusal.empty());
    auto opened = OpenSource(paths[i]);
    EXPECT_EQ(opened.ok() ? "" : opened.error().text, cases[i].refusal);
  }
  r.e->Play(2);
  r.idle();
  ASSERT_FALSE(r.logged().empty());
  EXPECT_EQ(r.logged()[0], "No se pudo abrir \"doble\": WAV: formato no soportado (usa PCM 16/24 bits)");
}

TEST(Lifetime, DestroyingWhileWorkIsInFlightIsSafe) {
  test::FakeFiles files;
  files.add(kSix[0], constant(10, 1, 1));
  files.add(kSix[1], constant(44100, 1, 1));
  files.hold(kSix[1]);
  auto e = NewEngine();
  int calls = 0;  // touched by the engine's threads only before destruction ends
  e->opener = files.opener();
  e->OnTrack = [&](const Item&) { ++calls; };
  e->AddAt({kSix[0], kSix[1]}, -1);
  e->Play(0);
  ASSERT_TRUE(e->WaitIdleFor(5s));
  std::vector<int16_t> block(kBlockSamples);
  e->Render(block);  // the track ends here...
  e->Render(block);  // ...and here the advance is requested
  ASSERT_TRUE(files.waitEntered(kSix[1]));  // the next open is under way
  std::thread killer([&] { e.reset(); });
  files.release(kSix[1]);
  killer.join();
  EXPECT_EQ(e, nullptr);
  EXPECT_LE(calls, 2);
}

// A finished or dropped track is freed off the render thread and with mu
// released: while its release is held here, a render and a status read on
// another thread still go through. At the end nothing is left unreleased.
TEST(Lifetime, TracksAreFreedOffTheRenderThreadWithTheLockFree) {
  struct Case {
    const char* name;
    std::function<void(Engine&)> act;  // none: the track ends in a render
  };
  const Case cases[] = {
      {"the track ends", nullptr},
      {"stop", [](Engine& e) { e.Stop(); }},
      {"remove it", [](Engine& e) { e.Remove(0); }},
      {"clear", [](Engine& e) { e.Clear(); }},
      {"play another entry", [](Engine& e) { e.Play(2); }},
      {"manual next", [](Engine& e) { e.Next(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig r;
    addAudio(r, kSix);
    if (!c.act) r.files.add(kSix[0], constant(1000, 5, 5));  // ends inside the first block
    r.e->Play(0);
    r.idle();
    r.files.holdClose(kSix[0]);
    std::vector<int16_t> block(kBlockSamples);
    std::thread actor;
    if (c.act) {
      actor = std::thread([&] { c.act(*r.e); });
    } else {
      r.e->Render(block);
      r.e->Render(block);  // the read returns 0: the source is retired
    }
    ASSERT_TRUE(r.files.waitClosing(kSix[0]));
    EXPECT_NE(r.files.closer(kSix[0]), std::this_thread::get_id()) << "freed on the render thread";

    std::atomic<bool> through{false};
    std::thread other([&] {
      std::vector<int16_t> b(kBlockSamples);
      r.e->Render(b);
      (void)r.e->Status();
      through = true;
    });
    const auto until = std::chrono::steady_clock::now() + 5s;
    while (!through && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(through.load()) << "the lock is held while the track is freed";
    r.files.releaseClose(kSix[0]);
    other.join();
    if (actor.joinable()) actor.join();
    r.idle();
    r.e.reset();
    EXPECT_EQ(r.files.live(), 0) << "sources left unreleased";
  }
}

}  // namespace
}  // namespace zc
