#include "engine/engine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <numbers>
#include <unordered_map>
#include <utility>

#include "media/tags.h"
#include "media/titles.h"

namespace zc {

namespace {

// Frames at 44 100 Hz to nanoseconds, truncated, without overflowing for
// any length a file can have.
int64_t framesToNs(int64_t frames) {
  return frames / kSampleRate * 1'000'000'000 + frames % kSampleRate * 1'000'000'000 / kSampleRate;
}

// ".mp3" or ".wav" in any letter case, taken from the last dot of the last
// path element ('/' and '\\' both separate: lists come from either world).
bool isAudioName(const std::string& path) {
  const size_t slash = path.find_last_of("/\\");
  const size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
  std::string ext = path.substr(dot);
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return ext == ".mp3" || ext == ".wav";
}

// A copy of list with entry `from` taken out and put back at index `to`.
std::vector<std::shared_ptr<const Item>> movedEntry(const std::vector<std::shared_ptr<const Item>>& list, int from,
                                                    int to) {
  std::vector<std::shared_ptr<const Item>> out(list);
  const auto at = [&out](int k) { return out.begin() + k; };
  if (from < to) {
    std::rotate(at(from), at(from + 1), at(to + 1));
  } else {
    std::rotate(at(to), at(from), at(from + 1));
  }
  return out;
}

// Where the current entry ends up when entry `from` moves to `to`.
int curAfterMove(int cur, int from, int to) {
  if (cur == from) return to;
  if (from < cur && cur <= to) return cur - 1;
  if (to <= cur && cur < from) return cur + 1;
  return cur;
}

}  // namespace

Engine::Engine()
    : opener([this](const std::string& path) { return OpenSource(path, FilePacing.load()); }),
      items(std::make_shared<const ItemList>()),
      music(kBlockSamples),
      mic(kBlockSamples),
      progF(kBlockSamples),
      monitor(kBlockSamples),
      music2(kBlockSamples),
      musicF(kBlockSamples),
      fbPaths(std::make_shared<const std::vector<std::string>>()),
      fbBlock(kBlockSamples),
      micRing(kMicQueueMax) {
  micWatch.set(kMicSilentThreshold, kMicSilentSeconds);
  advancer = std::thread([this] { advanceLoop(); });
}

Engine::~Engine() {
  {
    MutexLock lk(mu, lockProbe);
    closing = true;
  }
  advanceCv.notify_all();
  advancer.join();
  MutexLock lk(mu, lockProbe);
  while (bgBusy != 0) lk.wait(idleCv);
}

std::unique_ptr<Engine> NewEngine() { return std::make_unique<Engine>(); }

// ---- Background work ----

bool Engine::reserveTaskLocked() {
  if (closing) return false;
  ++bgBusy;
  return true;
}

// Starting a thread allocates and may take a while: never under mu. The
// thread drops its captures before it reports itself done, so nothing of it
// outlives the destructor's wait but the thread's own exit.
template <class F>
void Engine::launch(F&& work) {
  std::thread([this, w = std::forward<F>(work)]() mutable {
    {
      auto run = std::move(w);
      run();
    }
    // Unprobed: once the count reaches 0 the engine may be gone, probe and
    // all, by the time the lock is released.
    MutexLock lk(mu);
    finishTaskLocked();
  }).detach();
}

void Engine::finishTaskLocked() {
  if (--bgBusy == 0) idleCv.notify_all();
}

void Engine::WaitIdle() {
  MutexLock lk(mu, lockProbe);
  while (bgBusy != 0) lk.wait(idleCv);
}

bool Engine::WaitIdleFor(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  MutexLock lk(mu, lockProbe);
  while (bgBusy != 0) {
    if (!lk.waitUntil(idleCv, deadline)) return bgBusy == 0;
  }
  return true;
}

// The end-of-track advance. Render only counts a request and notifies: a new
// thread per track end would allocate on the render thread. The advance is
// tied to the open of the track that ended: a start, a stop or a removal
// landing before the worker gets the lock has moved the transport on, and
// the advance is dropped rather than override it.
void Engine::advanceLoop() {
  MutexLock lk(mu, lockProbe);
  for (;;) {
    while (!closing && advanceRequests == 0 && silenceLen == 0 && !fbWanted && !aheadWanted && !slowWanted &&
           !fadeFree) {
      lk.wait(advanceCv);
    }
    if (closing) break;
    if (silenceLen > 0) {
      // Events first, in order: a fallback opening a file must not delay
      // the alarm.
      const SilenceEvent event = silenceQueue[silenceHead];
      silenceHead = (silenceHead + 1) % kSilenceQueue;
      --silenceLen;
      lk.unlock();
      if (OnSilence) OnSilence(event);
      lk.lock();
      finishTaskLocked();
      continue;
    }
    if (fbWanted) {
      // Cleared before the open, so that Render may ask for the next one
      // as soon as it takes this one.
      fbWanted = false;
      std::unique_ptr<Source> dead = std::move(fbRetired);
      lk.unlock();
      dead.reset();
      prepareFallback();
      lk.lock();
      finishTaskLocked();
      continue;
    }
    if (fadeFree) {
      // The track that faded out has played its last frame.
      fadeFree = false;
      std::unique_ptr<Source> dead;
      if (fadeDone) {
        dead = std::move(fadeSrc);
        fadeDone = false;
      }
      lk.unlock();
      dead.reset();
      lk.lock();
      finishTaskLocked();
      continue;
    }
    if (slowWanted) {
      slowWanted = false;
      lk.unlock();
      logSlowDisk();
      lk.lock();
      finishTaskLocked();
      continue;
    }
    if (aheadWanted) {
      // Before a pending advance: a short track may end while its follower
      // is still being opened ahead, and the advance then takes it.
      aheadWanted = false;
      lk.unlock();
      prepareAhead();
      lk.lock();
      finishTaskLocked();
      continue;
    }
    --advanceRequests;
    const uint64_t seq = endedSeq;
    std::unique_ptr<Source> dead = std::move(retired);
    lk.unlock();
    dead.reset();
    next(true, seq);
    lk.lock();
    finishTaskLocked();
  }
  bgBusy -= advanceRequests + static_cast<int>(silenceLen) + (fbWanted ? 1 : 0) + (aheadWanted ? 1 : 0) +
            (slowWanted ? 1 : 0) + (fadeFree ? 1 : 0);
  advanceRequests = 0;
  silenceLen = 0;
  fbWanted = false;
  aheadWanted = false;
  slowWanted = false;
  fadeFree = false;
  if (bgBusy == 0) idleCv.notify_all();
}

void Engine::callChange() {
  if (OnChange) OnChange();
}

void Engine::callLog(const std::string& line) {
  if (Log) Log(line);
}

// ---- Playlist ----
//
// An edit holds editMu from the snapshot it reads to the swap, so the list
// it rebuilds (outside mu) is still the engine's when it goes in. Only `cur`
// may move meanwhile (a start), and the swap moves it with its entry.

Engine::ListRef Engine::list() const {
  MutexLock lk(mu, lockProbe);
  return items;
}

template <class Remap>
bool Engine::swapIn(ListRef& fresh, Remap remap, Dropped& dropped, std::optional<int> onlyIfCur) {
  MutexLock lk(mu, lockProbe);
  if (onlyIfCur && cur != *onlyIfCur) return false;
  items.swap(fresh);
  aheadAsked = 0;  // what follows the current entry may have changed
  if (cur == -1) return true;
  const int moved = remap(cur);
  if (moved < 0) {
    stopLocked(true, dropped);
  } else {
    cur = moved;
  }
  return true;
}

std::vector<Item> Engine::Items() const {
  const ListRef now = list();
  std::vector<Item> out;
  out.reserve(now->size());
  for (const ItemRef& it : *now) out.push_back(*it);
  return out;
}

void Engine::AddAt(const std::vector<std::string>& paths, int position) {
  ItemList added;
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    if (!isAudioName(p)) continue;
    added.push_back(std::make_shared<const Item>(newItem(p, "", "")));
    kept.push_back(p);
  }
  if (!added.empty()) {
    Dropped dropped;
    MutexLock ed(editMu);
    const ListRef now = list();
    const int count = static_cast<int>(now->size());
    const int at = position < 0 || position > count ? count : position;
    auto grown = std::make_shared<ItemList>();
    grown->reserve(now->size() + added.size());
    grown->insert(grown->end(), now->begin(), now->begin() + at);
    grown->insert(grown->end(), added.begin(), added.end());
    grown->insert(grown->end(), now->begin() + at, now->end());
    ListRef fresh = std::move(grown);
    const int k = static_cast<int>(added.size());
    swapIn(fresh, [at, k](int c) { return c >= at ? c + k : c; }, dropped);
  }
  callChange();
  if (kept.empty()) return;
  if (OnAdded) OnAdded(kept);
  bool go;
  {
    MutexLock lk(mu, lockProbe);
    go = reserveTaskLocked();
  }
  if (go) launch([this, kept = std::move(kept)]() mutable { probe(std::move(kept)); });
}

// Probing thread: lengths and tags, without the lock; results go to every
// entry with the same path, since the list may have changed meanwhile. They
// go in together, each time the batch reports and at its end: one copy of
// the list a report instead of one a file (a thousand files added to a list
// of ten thousand made ten million copies of an entry otherwise).
void Engine::probe(std::vector<std::string> paths) {
  // A long batch reports as it goes, so a big playlist fills in its lengths
  // while the presenter watches instead of all at once at the end.
  constexpr auto kReportEvery = std::chrono::milliseconds(250);
  auto lastReport = std::chrono::steady_clock::now();
  struct Probed {
    FileProbe file;
    Item tagged;
  };
  std::unordered_map<std::string, Probed> found;
  const auto fillIn = [&] {
    if (found.empty()) return;
    Dropped dropped;
    MutexLock ed(editMu);
    const ListRef now = list();
    std::shared_ptr<ItemList> filled;
    for (size_t i = 0; i < now->size(); ++i) {
      const Item& old = *(*now)[i];
      const auto f = found.find(old.Path);
      if (f == found.end()) continue;
      if (!filled) filled = std::make_shared<ItemList>(*now);
      Item it = old;
      if (it.Dur == 0) it.Dur = f->second.file.dur;
      it.Refusal = f->second.file.refusal;
      it.Title = f->second.tagged.Title;
      it.Artist = f->second.tagged.Artist;
      it.Song = f->second.tagged.Song;
      (*filled)[i] = std::make_shared<const Item>(std::move(it));
    }
    found.clear();
    if (!filled) return;
    ListRef swapped = std::move(filled);
    swapIn(swapped, [](int c) { return c; }, dropped);
  };
  for (const auto& path : paths) {
    {
      MutexLock lk(mu, lockProbe);
      if (closing) return;
    }
    if (std::chrono::steady_clock::now() - lastReport >= kReportEvery) {
      fillIn();
      callChange();
      lastReport = std::chrono::steady_clock::now();
    }
    FileProbe file = ProbeFile(path);
    const Tags tags = ReadTags(path, false);
    found.insert_or_assign(path, Probed{std::move(file), newItem(path, tags.artist, tags.title)});
  }
  {
    MutexLock lk(mu, lockProbe);
    if (closing) return;
  }
  fillIn();
  callChange();
}

void Engine::stopLocked(bool clearCur, Dropped& dropped) {
  dropped.track = std::move(src);
  dropped.fading = std::move(fadeSrc);
  fadeDone = false;
  inLen = 0;
  // Nothing plays next: the file opened ahead is closed too (a stopped
  // programme holds no file open, so its disk can be ejected).
  dropped.ahead = std::move(aheadSrc);
  dropped.aheadEntry = std::move(aheadEntry);
  playing = false;
  paused = false;
  opening = false;
  pos = 0;
  if (clearCur) cur = -1;
}

void Engine::Remove(int index) {
  {
    Dropped dropped;
    MutexLock ed(editMu);
    const ListRef now = list();
    if (index < 0 || index >= static_cast<int>(now->size())) return;
    auto rest = std::make_shared<ItemList>();
    rest->reserve(now->size() - 1);
    rest->insert(rest->end(), now->begin(), now->begin() + index);
    rest->insert(rest->end(), now->begin() + index + 1, now->end());
    ListRef fresh = std::move(rest);
    swapIn(fresh, [index](int c) { return c == index ? -1 : c > index ? c - 1 : c; }, dropped);
  }
  callChange();
}

void Engine::Clear() {
  {
    Dropped dropped;
    MutexLock ed(editMu);
    ListRef fresh = std::make_shared<const ItemList>();
    swapIn(fresh, [](int) { return -1; }, dropped);
  }
  callChange();
}

int Engine::Move(int index, int offset) {
  int j;
  {
    Dropped dropped;
    MutexLock ed(editMu);
    const ListRef now = list();
    const int64_t count = static_cast<int64_t>(now->size());
    const int64_t target = static_cast<int64_t>(index) + offset;
    if (index < 0 || index >= count || target < 0 || target >= count) return index;
    j = static_cast<int>(target);
    auto swapped = std::make_shared<ItemList>(*now);
    std::swap((*swapped)[static_cast<size_t>(index)], (*swapped)[static_cast<size_t>(j)]);
    ListRef fresh = std::move(swapped);
    swapIn(fresh, [index, j](int c) { return c == index ? j : c == j ? index : c; }, dropped);
  }
  callChange();
  return j;
}

int Engine::MoveTo(int from, int to) {
  {
    Dropped dropped;
    MutexLock ed(editMu);
    const ListRef now = list();
    const int count = static_cast<int>(now->size());
    if (from < 0 || from >= count || to < 0 || to >= count || from == to) return from;
    ListRef fresh = std::make_shared<const ItemList>(movedEntry(*now, from, to));
    swapIn(fresh, [from, to](int c) { return curAfterMove(c, from, to); }, dropped);
  }
  callChange();
  return to;
}

int Engine::Duplicate(int index) {
  {
    Dropped dropped;
    MutexLock ed(editMu);
    const ListRef now = list();
    if (index < 0 || index >= static_cast<int>(now->size())) return index;
    auto grown = std::make_shared<ItemList>();
    grown->reserve(now->size() + 1);
    grown->insert(grown->end(), now->begin(), now->begin() + index + 1);
    grown->push_back((*now)[static_cast<size_t>(index)]);  // entries never change: one copy serves both
    grown->insert(grown->end(), now->begin() + index + 1, now->end());
    ListRef fresh = std::move(grown);
    swapIn(fresh, [index](int c) { return index < c ? c + 1 : c; }, dropped);
  }
  callChange();
  return index + 1;
}

int Engine::PlayNext(int index) {
  int to;
  {
    // The target is "right after the current entry" only while the current
    // entry stays where it was read: the move goes in only if it still is,
    // and is planned again otherwise (a start in the meantime). Other edits
    // wait on editMu.
    Dropped dropped;
    MutexLock ed(editMu);
    for (;;) {
      ListRef now;
      int c;
      {
        MutexLock lk(mu, lockProbe);
        now = items;
        c = cur;
      }
      if (index < 0 || index >= static_cast<int>(now->size()) || c == -1 || c == index) return index;
      to = index > c ? c + 1 : c;
      ListRef fresh = std::make_shared<const ItemList>(movedEntry(*now, index, to));
      const int target = to;
      if (swapIn(fresh, [index, target](int k) { return curAfterMove(k, index, target); }, dropped, c)) break;
    }
  }
  callChange();
  return to;
}

// ---- Transport ----

Engine::OpenTask Engine::startLocked(int index, Dropped& dropped, bool crossfade) {
  // A start cuts a transition in progress short: what was fading out stops
  // with the track it made way for, as a manual start stops the current one.
  dropped.fading = std::move(fadeSrc);
  fadeDone = false;
  inLen = 0;
  inAt = 0;
  if (crossfade && src) {
    const Source* in =
        aheadSrc && aheadEntry->Path == (*items)[static_cast<size_t>(index)]->Path ? aheadSrc.get() : nullptr;
    const int64_t len = std::min(musicEndLocked(*src) - pos, fadeFramesLocked(*src, in));
    if (len > 0) {
      fadeSrc = std::move(src);
      fadeLevel = gLevel;
      fadeAt = 0;
      fadeLen = len;
      inLen = len;
    }
  }
  cur = index;
  dropped.track = std::move(src);
  playing = true;
  paused = false;
  opening = true;
  pos = 0;
  OpenTask task;
  task.seq = ++openSeq;
  task.entry = (*items)[static_cast<size_t>(index)];
  task.launch = reserveTaskLocked();
  // The file opened ahead is still unread: any start of it may take it.
  if (aheadSrc && aheadEntry->Path == task.entry->Path) {
    task.ready = std::move(aheadSrc);
    dropped.aheadEntry = std::move(aheadEntry);
  }
  return task;
}

void Engine::launchOpen(OpenTask& task) {
  if (!task.launch) return;
  if (task.ready) {
    // Opened ahead: installed here and now, without a thread or the disk.
    install(std::move(task.entry), task.seq, std::move(task.ready));
    MutexLock lk(mu, lockProbe);
    finishTaskLocked();
    return;
  }
  launch([this, entry = std::move(task.entry), seq = task.seq]() mutable { openTrack(std::move(entry), seq); });
}

bool Engine::awaitedLocked(uint64_t seq, const std::string& path) const {
  return !closing && seq == openSeq && opening && cur >= 0 && cur < static_cast<int>(items->size()) &&
         (*items)[static_cast<size_t>(cur)]->Path == path;
}

// Opening thread: opens the file without the lock.
void Engine::openTrack(ItemRef entry, uint64_t seq) {
  auto opened = opener(entry->Path);
  if (opened) prepareOpened(entry->Path, *opened.value());
  if (!opened) {
    Dropped dropped;
    MutexLock lk(mu, lockProbe);
    if (!awaitedLocked(seq, entry->Path)) return;
    opening = false;
    const std::string line = "No se pudo abrir \"" + entry->Title + "\": " + opened.error().text;
    ++failStreak;
    if (failStreak >= items->size()) {
      // Every entry has failed in turn: with Repeat on the advance would
      // otherwise cycle through the list for ever, one log line per file.
      stopLocked(true, dropped);
      lk.unlock();
      callLog(line);
      callLog(kEndOfListLog);
      if (OnEnded) OnEnded();
      callChange();
      return;
    }
    lk.unlock();
    callLog(line);
    next(true, seq);
    return;
  }
  install(std::move(entry), seq, std::move(opened).value());
}

// Whatever this does not install (a stale open's source, the finished track
// still waiting in `retired`) is freed here, after the locks.
void Engine::install(ItemRef entry, uint64_t seq, std::unique_ptr<Source> source) {
  // Measured since it was opened ahead: the track is levelled after all.
  if (!source->Loudness() && LoudnessOf) source->SetLoudness(LoudnessOf(entry->Path));
  const int64_t dur = framesToNs(source->TotalFrames());
  const std::string notice = source->Notice();
  Dropped dropped;
  ItemRef started;
  std::string nextPath;
  {
    // The file's exact length replaces the probed one: an edit of the list.
    MutexLock ed(editMu);
    ListRef now;
    int at;
    {
      MutexLock lk(mu, lockProbe);
      if (!awaitedLocked(seq, entry->Path)) return;
      now = items;
      at = cur;
    }
    ListRef fresh = now;
    started = (*now)[static_cast<size_t>(at)];
    if (dur > 0 && started->Dur != dur) {
      Item it = *started;
      it.Dur = dur;
      started = std::make_shared<const Item>(std::move(it));
      auto updated = std::make_shared<ItemList>(*now);
      (*updated)[static_cast<size_t>(at)] = started;
      fresh = std::move(updated);
    }
    MutexLock lk(mu, lockProbe);
    // A start or a stop may have come while the list was rebuilt (edits
    // wait on editMu); then this open is stale after all.
    if (!awaitedLocked(seq, entry->Path)) return;
    opening = false;
    failStreak = 0;
    slowLogged = false;
    dropped.track = std::move(retired);
    pos = source->Skipped();
    levelFresh = true;
    src = std::move(source);
    items.swap(fresh);
    if (WantLoudness && !items->empty()) {
      const size_t after = static_cast<size_t>(cur) + 1;
      if (after < items->size()) {
        nextPath = (*items)[after]->Path;
      } else if (Repeat) {
        nextPath = items->front()->Path;
      }
    }
  }
  // What follows is measured before it starts, when it can be.
  if (!nextPath.empty() && !(LoudnessOf && LoudnessOf(nextPath))) WantLoudness(nextPath);
  if (!notice.empty()) callLog("\"" + started->Title + "\": " + notice);
  if (OnTrack) OnTrack(*started);
  callChange();
}

void Engine::Play(int index) {
  {
    Dropped dropped;
    OpenTask task;
    {
      MutexLock lk(mu, lockProbe);
      if (index < 0 || index >= static_cast<int>(items->size())) return;
      failStreak = 0;
      task = startLocked(index, dropped);
    }
    launchOpen(task);
  }
  callChange();
}

void Engine::TogglePlay() {
  {
    Dropped dropped;
    OpenTask task;
    {
      MutexLock lk(mu, lockProbe);
      if (playing) {
        paused = !paused;
      } else if (!items->empty()) {
        failStreak = 0;
        task = startLocked(cur == -1 ? 0 : cur, dropped);
      }
    }
    launchOpen(task);
  }
  callChange();
}

void Engine::Stop() {
  {
    Dropped dropped;
    MutexLock lk(mu, lockProbe);
    stopLocked(false, dropped);
  }
  callChange();
}

void Engine::Prev() {
  {
    Dropped dropped;
    OpenTask task;
    {
      MutexLock lk(mu, lockProbe);
      if (items->empty()) return;
      failStreak = 0;
      const int candidate = cur - 1;
      task = startLocked(candidate < 0 ? static_cast<int>(items->size()) - 1 : candidate, dropped);
    }
    launchOpen(task);
  }
  callChange();
}

void Engine::Next() { next(false); }

void Engine::next(bool automatic, std::optional<uint64_t> afterOpen) {
  {
    Dropped dropped;
    OpenTask task;
    {
      MutexLock lk(mu, lockProbe);
      // An automatic advance belongs to one open; the transport has moved on
      // since (a new start, a stop) when that open is no longer the latest or
      // nothing plays any more.
      if (afterOpen && (*afterOpen != openSeq || !playing)) return;
      // The advance Render asks for before the end, to fade: the track still
      // plays. Should nothing follow it any more (an edit meanwhile), it
      // plays to its end and that end advances.
      const bool crossfade = afterOpen && src && fadeAsked == *afterOpen;
      int candidate = cur + 1;
      if (candidate >= static_cast<int>(items->size())) {
        if (crossfade && (!Repeat || items->empty())) return;
        if ((automatic && !Repeat) || items->empty()) {
          stopLocked(true, dropped);
          lk.unlock();
          callLog(kEndOfListLog);
          if (OnEnded) OnEnded();
          callChange();
          return;
        }
        candidate = 0;
      }
      if (!automatic) failStreak = 0;
      task = startLocked(candidate, dropped, crossfade);
    }
    launchOpen(task);
  }
  callChange();
}

EngineStatus Engine::Status() const {
  EngineStatus s;
  ItemRef current;  // entries never change: read after the lock
  {
    MutexLock lk(mu, lockProbe);
    s.Cur = cur;
    if (cur >= 0 && cur < static_cast<int>(items->size())) current = (*items)[static_cast<size_t>(cur)];
    s.Pos = framesToNs(pos);
    s.Playing = playing;
    s.Paused = paused;
    s.PeakL = peakL;
    s.PeakR = peakR;
    s.Talk = MicFixed || MicTalk;
    s.MicTalk = MicTalk;
    s.MicFixed = MicFixed;
  }
  if (current) {
    s.Title = current->Title;
    s.Dur = current->Dur;
  }
  return s;
}

void Engine::Set(const std::function<void(Engine&)>& fn) {
  MutexLock lk(mu, lockProbe);
  const bool repeat = Repeat;
  fn(*this);
  if (Repeat != repeat) aheadAsked = 0;  // what follows the last entry has changed
}

// ---- Fallback ----

void Engine::SetFallback(const std::string& path) {
  auto paths = std::make_shared<std::vector<std::string>>();
  std::error_code ec;
  if (!path.empty() && std::filesystem::is_directory(path, ec)) {
    for (const auto& entry : std::filesystem::directory_iterator(path, ec)) {
      if (entry.is_regular_file(ec) && isAudioName(entry.path().string())) paths->push_back(entry.path().string());
    }
    std::sort(paths->begin(), paths->end());  // the shuffle starts from a known order
    if (paths->empty()) callLog("La carpeta de relleno no tiene archivos .mp3 ni .wav: " + path);
  } else if (!path.empty()) {
    paths->push_back(path);
  }
  std::shared_ptr<const std::vector<std::string>> old = std::move(paths);
  std::unique_ptr<Source> wasPlaying;
  std::unique_ptr<Source> ahead;
  bool wake = false;
  {
    MutexLock lk(mu, lockProbe);
    fbPaths.swap(old);
    ++fbGen;
    wasPlaying = std::move(fbSrc);
    ahead = std::move(fbNext);
    fbGain = 0;
    if (fbOn) {
      fbOn = false;
      wake = queueSilenceLocked(SilenceEvent::Kind::FallbackEnded);
    }
    if (!fbPaths->empty()) wake = wantFallbackLocked() || wake;
  }
  if (wake) advanceCv.notify_one();
}

bool Engine::FallbackOn() const {
  MutexLock lk(mu, lockProbe);
  return fbOn;
}

bool Engine::wantFallbackLocked() {
  if (fbWanted || closing) return false;
  fbWanted = true;
  ++bgBusy;
  return true;
}

bool Engine::queueSilenceLocked(SilenceEvent::Kind kind, int64_t lasted) {
  if (closing || silenceLen == kSilenceQueue) return false;
  silenceQueue[(silenceHead + silenceLen) % kSilenceQueue] = SilenceEvent{kind, lasted};
  ++silenceLen;
  ++bgBusy;
  return true;
}

// Advance worker. A file that fails to open here is left for the start to
// try again and report.
void Engine::prepareAhead() {
  ItemRef entry;
  uint64_t seq;
  {
    MutexLock lk(mu, lockProbe);
    if (closing || !playing || cur < 0) return;
    size_t next = static_cast<size_t>(cur) + 1;
    if (next >= items->size()) {
      if (!Repeat || items->empty()) return;
      next = 0;
    }
    entry = (*items)[next];
    if (aheadSrc && aheadEntry->Path == entry->Path) return;  // already open
    seq = openSeq;
  }
  auto opened = opener(entry->Path);
  if (!opened) return;
  std::unique_ptr<Source> source = std::move(opened).value();
  prepareOpened(entry->Path, *source);
  Dropped dropped;  // freed after the lock, with a source not kept
  MutexLock lk(mu, lockProbe);
  // Another start since: its own track will ask when it nears its end.
  if (closing || seq != openSeq || !playing) return;
  dropped.ahead = std::move(aheadSrc);
  dropped.aheadEntry = std::move(aheadEntry);
  aheadSrc = std::move(source);
  aheadEntry = std::move(entry);
}

void Engine::prepareOpened(const std::string& path, Source& source) {
  std::optional<TrackLoudness> loud = LoudnessOf ? LoudnessOf(path) : std::nullopt;
  if (!loud && WantLoudness) WantLoudness(path);
  source.SetLoudness(loud);
  bool skip;
  {
    MutexLock lk(mu, lockProbe);
    skip = SkipSilence;
  }
  if (skip && loud && loud->LeadFrames > 0 && loud->LeadFrames < source.TotalFrames()) {
    source.Skip(loud->LeadFrames);
  }
}

int64_t Engine::musicEndLocked(const Source& s) const {
  const int64_t total = s.TotalFrames();
  const auto& loud = s.Loudness();
  if (!SkipSilence || !loud || loud->EndFrame <= 0) return total;
  return std::min(total, loud->EndFrame);
}

int64_t Engine::fadeFramesLocked(const Source& out, const Source* in) const {
  int64_t frames = static_cast<int64_t>(Crossfade * static_cast<float>(kSampleRate));
  frames = std::min(frames, (musicEndLocked(out) - out.Skipped()) / 2);
  if (in) frames = std::min(frames, (musicEndLocked(*in) - in->Skipped()) / 2);
  return std::max<int64_t>(frames, 0);
}

bool Engine::nextReadyLocked() const {
  if (!aheadSrc || cur < 0) return false;
  size_t after = static_cast<size_t>(cur) + 1;
  if (after >= items->size()) {
    if (!Repeat || items->empty()) return false;
    after = 0;
  }
  return aheadEntry->Path == (*items)[after]->Path;
}

void Engine::logSlowDisk() {
  ItemRef current;
  {
    MutexLock lk(mu, lockProbe);
    if (cur < 0 || cur >= static_cast<int>(items->size())) return;
    current = (*items)[static_cast<size_t>(cur)];
  }
  callLog("Lectura lenta del disco: \"" + current->Title +
          "\" tuvo cortes de silencio porque el disco no entregó los datos a tiempo.");
}

// Advance worker. Tries each file once at most: a folder whose files all
// fail logs each and leaves the fallback silent until it is set again.
void Engine::prepareFallback() {
  std::shared_ptr<const std::vector<std::string>> paths;
  uint64_t gen;
  {
    MutexLock lk(mu, lockProbe);
    if (fbNext || closing) return;
    paths = fbPaths;
    gen = fbGen;
  }
  if (paths->empty()) return;
  if (gen != fbOrderGen || fbOrder.size() != paths->size()) {
    fbOrder.resize(paths->size());
    for (size_t i = 0; i < fbOrder.size(); ++i) fbOrder[i] = i;
    std::shuffle(fbOrder.begin(), fbOrder.end(), fbRng);
    fbAt = 0;
    fbOrderGen = gen;
  }
  for (size_t tries = 0; tries < paths->size(); ++tries) {
    if (fbAt == fbOrder.size()) {
      // A new pass in a new order, but not the same file twice in a row.
      const size_t last = fbOrder.back();
      std::shuffle(fbOrder.begin(), fbOrder.end(), fbRng);
      if (fbOrder.size() > 1 && fbOrder.front() == last) std::swap(fbOrder.front(), fbOrder.back());
      fbAt = 0;
    }
    const std::string& path = (*paths)[fbOrder[fbAt++]];
    auto opened = opener(path);
    if (!opened) {
      callLog("No se pudo abrir el relleno \"" + path + "\": " + opened.error().text);
      continue;
    }
    std::unique_ptr<Source> source = std::move(opened).value();
    {
      MutexLock lk(mu, lockProbe);
      if (gen == fbGen && !fbNext && !closing) fbNext = std::move(source);
    }
    return;  // a source not installed (the fallback changed meanwhile) is freed here
  }
}

// ---- Microphone queue ----

void Engine::PushMic(std::span<const int16_t> samples) {
  samples = samples.first(samples.size() & ~size_t{1});
  const size_t k = samples.size();
  if (k == 0) return;
  MutexLock lk(micMu);
  const auto put = [this](std::span<const int16_t> s) REQUIRES(micMu) {
    // Append at the tail, wrapping; the caller has made room.
    size_t tail = (micHead + micLen) % kMicQueueMax;
    const size_t first = std::min(s.size(), kMicQueueMax - tail);
    std::memcpy(micRing.data() + tail, s.data(), first * sizeof(int16_t));
    std::memcpy(micRing.data(), s.data() + first, (s.size() - first) * sizeof(int16_t));
    micLen += s.size();
  };
  if (micLen + k <= kMicQueueMax) {
    put(samples);
    return;
  }
  // Over the limit: only the newest kMicQueueKeep samples of queue + push
  // remain. Both counts are even, so left and right stay in place.
  if (k >= kMicQueueKeep) {
    micHead = 0;
    micLen = 0;
    put(samples.last(kMicQueueKeep));
    return;
  }
  const size_t fromQueue = kMicQueueKeep - k;
  micHead = (micHead + (micLen - fromQueue)) % kMicQueueMax;
  micLen = fromQueue;
  put(samples);
}

size_t Engine::micQueued() const {
  MutexLock lk(micMu);
  return micLen;
}

// ---- Render ----

void Engine::Render(std::span<int16_t> block) {
  if (block.size() > kBlockSamples) {
    std::fill(block.begin() + kBlockSamples, block.end(), int16_t{0});
    block = block.first(kBlockSamples);
  }
  if (block.size() % 2 == 1) {
    block.back() = 0;
    block = block.first(block.size() - 1);
  }
  const size_t n = block.size();
  const size_t frames = n / 2;
  bool ended = false;
  bool wake = false;
  bool ask = false;  // the advance worker has something to open or log
  bool silenceSpeakers;
  float speakerVol;

  {
    MutexLock lk(mu, lockProbe);

    // Music.
    size_t got = 0;
    if (src && playing && !paused) {
      // With SkipSilence the track ends where its music does.
      const int64_t end = musicEndLocked(*src);
      const size_t want = end < src->TotalFrames()
                              ? static_cast<size_t>(std::clamp<int64_t>(2 * (end - pos), 0, static_cast<int64_t>(n)))
                              : n;
      got = want > 0 ? src->Read(std::span<int16_t>(music.data(), want)) : 0;
      pos += static_cast<int64_t>(got / 2);
      if (got == 0) {
        // The advance worker releases the source's memory. `retired` is
        // empty here: the open that installed this source emptied it.
        retired = std::move(src);
        if (!closing) {
          ended = true;
          endedSeq = openSeq;
          ++advanceRequests;
          ++bgBusy;
        }
      } else if (!closing) {
        const int64_t left = end - pos;
        if (aheadAsked != openSeq && !aheadWanted && left <= kAheadFrames) {
          aheadAsked = openSeq;
          aheadWanted = true;
          ++bgBusy;
          ask = true;
        }
        // Time to fade into what follows, once it is open: the advance
        // worker starts it early and this track fades out under it.
        if (Crossfade > 0.0f && !fadeSrc && fadeAsked != openSeq &&
            left <= static_cast<int64_t>(Crossfade * static_cast<float>(kSampleRate)) && nextReadyLocked() &&
            left <= fadeFramesLocked(*src, aheadSrc.get())) {
          fadeAsked = openSeq;
          endedSeq = openSeq;
          ++advanceRequests;
          ++bgBusy;
          ask = true;
        }
        if (!slowLogged && src->Underruns() > 0) {
          slowLogged = true;
          slowWanted = true;
          ++bgBusy;
          ask = true;
        }
      }
    }
    std::fill(music.begin() + static_cast<std::ptrdiff_t>(got), music.begin() + static_cast<std::ptrdiff_t>(n),
              int16_t{0});
    blendMusicLocked(n, got, ask);

    // Voice: whatever the capture thread queued, silence for the rest.
    size_t took;
    {
      MutexLock mk(micMu);
      took = std::min(micLen, n);
      const size_t first = std::min(took, kMicQueueMax - micHead);
      std::memcpy(mic.data(), micRing.data() + micHead, first * sizeof(int16_t));
      std::memcpy(mic.data() + first, micRing.data(), (took - first) * sizeof(int16_t));
      micHead = (micHead + took) % kMicQueueMax;
      micLen -= took;
    }
    std::fill(mic.begin() + static_cast<std::ptrdiff_t>(took), mic.begin() + static_cast<std::ptrdiff_t>(n),
              int16_t{0});

    // Targets and ramps.
    const bool talk = MicFixed || MicTalk;
    // What the microphone brings, before its effects: for the silent-mic watch.
    const float micPeak = talk ? static_cast<float>(blockPeak(std::span<const int16_t>(mic.data(), n))) : 0.0f;
    float micTarget = 0.0f;
    float musicTarget = 1.0f;
    if (talk || PCAsMic) {
      micTarget = PCAsMic ? MicVol * 1.25f : MicVol * 1.5f;
      musicTarget = Duck && talk && !PCAsMic ? DuckLevel : 1.0f;
    }
    musicTarget *= MusicVol;
    const float oldMusic = gMusic;
    const float oldMic = gMic;
    gMusic = approach(gMusic, musicTarget, 0.25f);
    gMic = approach(gMic, micTarget, 0.35f);

    // Nothing captured and the voice's gain at 0 through the block: the
    // chain's output is multiplied by 0, and once its tails have died it
    // would be silence anyway, so it rests (the usual case between talks).
    if (MicFX && !PCAsMic) {
      const bool noVoice = took == 0 && oldMic == 0.0f && gMic == 0.0f;
      if (!noVoice || !MicFX->SkipSilence()) MicFX->Process(std::span<int16_t>(mic.data(), n));
    }

    // Mix: gains move linearly over the block, so block edges have no steps.
    const float mv = MonitorMic ? MonitorVol : 0.0f;
    const bool speakers = Speakers && !MuteOut && !PCAsMic;
    for (size_t j = 0; j < frames; ++j) {
      const float t = static_cast<float>(j) / static_cast<float>(frames);
      const float gm = (oldMusic + (gMusic - oldMusic) * t) * Master;
      const float gv = (oldMic + (gMic - oldMic) * t) * Master;
      for (size_t i = 2 * j; i < 2 * j + 2; ++i) {
        const float m = musicF[i] * gm;
        const float v = static_cast<float>(mic[i]) * gv;
        progF[i] = v + m;
        if (speakers) monitor[i] = clamp16(softClip(v * mv + m));
      }
    }

    if (Proc) Proc->Process(std::span<float>(progF.data(), n));

    float maxL = 0.0f;
    float maxR = 0.0f;
    for (size_t i = 0; i < n; ++i) {
      const int16_t s = clamp16(softClip(progF[i]));
      block[i] = s;
      const float mag = static_cast<float>(std::abs(static_cast<int>(s))) / 32768.0f;
      float& m = i % 2 == 0 ? maxL : maxR;
      if (mag > m) m = mag;
    }
    // The watch hears the programme before the fallback joins it.
    wake = watchSilenceLocked(frames, std::max(maxL, maxR) * 32768.0f, talk, micPeak);
    if (fbOn || fbGain > 0.0f) wake = mixFallbackLocked(std::span<int16_t>(block.data(), n), maxL, maxR) || wake;
    if (beepLeft > 0 && speakers) mixBeepLocked(n);

    peakL = std::max(maxL, peakL * 0.85f);
    peakR = std::max(maxR, peakR * 0.85f);

    silenceSpeakers = !speakers;
    speakerVol = SpeakerVol;
  }

  if (Sink) Sink(std::span<const int16_t>(block.data(), n));

  // Speakers: the unprocessed monitor mix, or silence (with the computer's
  // sound as input, what the speakers play would be captured again).
  if (silenceSpeakers) {
    std::fill(block.begin(), block.end(), int16_t{0});
  } else {
    std::copy(monitor.begin(), monitor.begin() + static_cast<std::ptrdiff_t>(n), block.begin());
    if (speakerVol < 0.999f) {
      for (int16_t& s : block) s = static_cast<int16_t>(static_cast<float>(s) * speakerVol);
    }
  }

  if (ended || wake || ask) advanceCv.notify_one();
}

void Engine::blendMusicLocked(size_t n, size_t got, bool& ask) {
  const size_t frames = n / 2;
  const bool rolling = playing && !paused;

  // The track fading out, read to the end of its fade.
  size_t got2 = 0;
  if (fadeSrc && !fadeDone && rolling) {
    const auto want = static_cast<size_t>(std::clamp<int64_t>(2 * (fadeLen - fadeAt), 0, static_cast<int64_t>(n)));
    got2 = want > 0 ? fadeSrc->Read(std::span<int16_t>(music2.data(), want)) : 0;
    if (got2 < n && !closing) {
      fadeDone = true;
      fadeFree = true;
      ++bgBusy;
      ask = true;
    }
  }

  // The current track's levelling gain: at once for a track that has just
  // started, a step a block after a change of the settings.
  float startLevel = gLevel;
  if (src) {
    const auto& loud = src->Loudness();
    const float target = Level && loud ? levelGain(*loud, LevelTarget) : 1.0f;
    if (levelFresh) {
      gLevel = startLevel = target;
      levelFresh = false;
    } else {
      gLevel = approach(gLevel, target, kLevelStep);
    }
  }

  if (got2 == 0 && inLen == 0 && startLevel == 1.0f && gLevel == 1.0f) {
    // Nothing to level or fade: the music as read, exactly.
    for (size_t i = 0; i < n; ++i) musicF[i] = static_cast<float>(music[i]);
    return;
  }
  constexpr float kQuarter = std::numbers::pi_v<float> / 2.0f;
  const int64_t inFrom = inAt;
  for (size_t j = 0; j < frames; ++j) {
    const float t = static_cast<float>(j) / static_cast<float>(frames);
    float gIn = startLevel + (gLevel - startLevel) * t;
    if (inLen > 0) {
      const float x = std::min(1.0f, static_cast<float>(inFrom + static_cast<int64_t>(j)) / static_cast<float>(inLen));
      gIn *= std::sin(kQuarter * x);
    }
    float gOut = 0.0f;
    if (2 * j < got2) {
      const float x = static_cast<float>(fadeAt + static_cast<int64_t>(j)) / static_cast<float>(fadeLen);
      gOut = std::cos(kQuarter * std::min(1.0f, x)) * fadeLevel;
    }
    for (size_t i = 2 * j; i < 2 * j + 2; ++i) {
      musicF[i] = static_cast<float>(music[i]) * gIn + (2 * j < got2 ? static_cast<float>(music2[i]) * gOut : 0.0f);
    }
  }
  fadeAt += static_cast<int64_t>(got2 / 2);
  if (inLen > 0) {
    inAt += static_cast<int64_t>(got / 2);
    if (inAt >= inLen) inLen = 0;
  }
}

bool Engine::watchSilenceLocked(size_t frames, float peak, bool talk, float micPeak) {
  using Kind = SilenceEvent::Kind;
  bool wake = false;
  if (SilenceThreshold != watchThreshold || SilenceSeconds != watchSeconds) {
    watchThreshold = SilenceThreshold;
    watchSeconds = SilenceSeconds;
    progWatch.set(static_cast<float>(watchThreshold), watchSeconds);
  }
  const auto count = static_cast<int64_t>(frames);
  if (OnAir) {
    progWatch.feed(count, peak);
  } else if (progWatch.alarm()) {
    // Off air the silence is nobody's concern: its alarm ends here.
    const int64_t lasted = progWatch.quietFrames();
    progWatch.reset();
    wake = queueSilenceLocked(Kind::AlarmEnded, lasted) || wake;
  } else {
    progWatch.reset();
  }
  if (progWatch.started()) {
    wake = queueSilenceLocked(Kind::AlarmStarted) || wake;
    if (SilenceSound) beepLeft = kSampleRate * 2 / 5;
    if (!fbOn && !fbPaths->empty()) {
      fbOn = true;
      wake = queueSilenceLocked(Kind::FallbackStarted) || wake;
    }
  }
  if (progWatch.ended()) wake = queueSilenceLocked(Kind::AlarmEnded, progWatch.lasted()) || wake;
  if (fbOn && (progWatch.soundFrames() >= kSampleRate || !OnAir)) {
    fbOn = false;
    wake = queueSilenceLocked(Kind::FallbackEnded) || wake;
  }

  if (talk) {
    micWatch.feed(count, micPeak);
    if (micWatch.started()) wake = queueSilenceLocked(Kind::MicSilent) || wake;
    if (micWatch.ended()) wake = queueSilenceLocked(Kind::MicSound) || wake;
  } else {
    // A closed microphone is not expected to bring anything.
    if (micWatch.alarm()) wake = queueSilenceLocked(Kind::MicSound) || wake;
    micWatch.reset();
  }
  return wake;
}

bool Engine::mixFallbackLocked(std::span<int16_t> block, float& maxL, float& maxR) {
  const size_t n = block.size();
  bool wake = false;
  size_t got = 0;
  if (!fbSrc && fbNext) {
    fbSrc = std::move(fbNext);
    wake = wantFallbackLocked();
  }
  if (fbSrc) got = fbSrc->Read(std::span<int16_t>(fbBlock.data(), n));
  if (got < n && fbSrc && fbNext && !fbRetired) {
    // The file ended: the one opened ahead goes on from the same sample,
    // and the worker frees this one and opens the next.
    fbRetired = std::move(fbSrc);
    fbSrc = std::move(fbNext);
    got += fbSrc->Read(std::span<int16_t>(fbBlock.data() + got, n - got));
    wake = wantFallbackLocked() || wake;
  }
  std::fill(fbBlock.begin() + static_cast<std::ptrdiff_t>(got), fbBlock.begin() + static_cast<std::ptrdiff_t>(n),
            int16_t{0});

  // Fades: in over 2 s, out over 1 s, one step a frame.
  const float target = fbOn ? 1.0f : 0.0f;
  const float step = fbOn ? 1.0f / (2.0f * kSampleRate) : 1.0f / kSampleRate;
  maxL = 0.0f;
  maxR = 0.0f;
  for (size_t i = 0; i + 1 < n; i += 2) {
    fbGain = approach(fbGain, target, step);
    for (size_t c = 0; c < 2; ++c) {
      const float mixed = static_cast<float>(block[i + c]) + static_cast<float>(fbBlock[i + c]) * fbGain;
      const int16_t s = clamp16(softClip(mixed));
      block[i + c] = s;
      float& m = c == 0 ? maxL : maxR;
      m = std::max(m, static_cast<float>(std::abs(static_cast<int>(s))) / 32768.0f);
    }
  }
  return wake;
}

// Two short beeps at 880 Hz, about -15 dBFS, on the speaker mix only.
void Engine::mixBeepLocked(size_t n) {
  constexpr int64_t kBeepFrames = kSampleRate * 2 / 5;
  constexpr float kStep = 2.0f * std::numbers::pi_v<float> * 880.0f / kSampleRate;
  for (size_t i = 0; i + 1 < n && beepLeft > 0; i += 2, --beepLeft) {
    const int64_t at = kBeepFrames - beepLeft;
    const bool sounding = at < kBeepFrames * 3 / 8 || at >= kBeepFrames * 5 / 8;
    beepPhase += kStep;
    if (beepPhase > 2.0f * std::numbers::pi_v<float>) beepPhase -= 2.0f * std::numbers::pi_v<float>;
    if (!sounding) continue;
    const float tone = 6000.0f * std::sin(beepPhase);
    for (size_t c = 0; c < 2; ++c) monitor[i + c] = clamp16(static_cast<float>(monitor[i + c]) + tone);
  }
}

}  // namespace zc
