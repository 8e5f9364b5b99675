#include "engine/engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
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

}  // namespace

Engine::Engine()
    : opener(OpenSource),
      music(kBlockSamples),
      mic(kBlockSamples),
      progF(kBlockSamples),
      monitor(kBlockSamples),
      micRing(kMicQueueMax) {
  advancer = std::thread([this] { advanceLoop(); });
}

Engine::~Engine() {
  {
    std::lock_guard lk(mu);
    closing = true;
  }
  advanceCv.notify_all();
  advancer.join();
  std::unique_lock lk(mu);
  idleCv.wait(lk, [this] { return bgBusy == 0; });
}

std::unique_ptr<Engine> NewEngine() { return std::make_unique<Engine>(); }

// ---- Background work ----

// mu held. The thread drops its captures before it reports itself done, so
// nothing of it outlives the destructor's wait but the thread's own exit.
template <class F>
void Engine::spawnLocked(F&& work) {
  if (closing) return;
  ++bgBusy;
  std::thread([this, w = std::forward<F>(work)]() mutable {
    {
      auto run = std::move(w);
      run();
    }
    std::lock_guard lk(mu);
    finishTaskLocked();
  }).detach();
}

void Engine::finishTaskLocked() {
  if (--bgBusy == 0) idleCv.notify_all();
}

void Engine::WaitIdle() {
  std::unique_lock lk(mu);
  idleCv.wait(lk, [this] { return bgBusy == 0; });
}

bool Engine::WaitIdleFor(std::chrono::milliseconds limit) {
  std::unique_lock lk(mu);
  return idleCv.wait_for(lk, limit, [this] { return bgBusy == 0; });
}

// The end-of-track advance. Render only counts a request and notifies: a new
// thread per track end would allocate on the render thread. The advance is
// tied to the open of the track that ended: a start, a stop or a removal
// landing before the worker gets the lock has moved the transport on, and
// the advance is dropped rather than override it.
void Engine::advanceLoop() {
  std::unique_lock lk(mu);
  for (;;) {
    advanceCv.wait(lk, [this] { return closing || advanceRequests > 0; });
    if (closing) break;
    --advanceRequests;
    const uint64_t seq = endedSeq;
    std::unique_ptr<Source> dead = std::move(retired);
    lk.unlock();
    dead.reset();
    next(true, seq);
    lk.lock();
    finishTaskLocked();
  }
  bgBusy -= advanceRequests;
  advanceRequests = 0;
  if (bgBusy == 0) idleCv.notify_all();
}

void Engine::callChange() {
  if (OnChange) OnChange();
}

void Engine::callLog(const std::string& line) {
  if (Log) Log(line);
}

// ---- Playlist ----

std::vector<Item> Engine::Items() const {
  std::lock_guard lk(mu);
  return items;
}

void Engine::AddAt(const std::vector<std::string>& paths, int position) {
  std::vector<Item> added;
  std::vector<std::string> kept;
  for (const auto& p : paths) {
    if (!isAudioName(p)) continue;
    added.push_back(newItem(p, "", ""));
    kept.push_back(p);
  }
  {
    std::lock_guard lk(mu);
    const int count = static_cast<int>(items.size());
    const int at = position < 0 || position > count ? count : position;
    items.insert(items.begin() + at, added.begin(), added.end());
    if (cur >= at) cur += static_cast<int>(added.size());
  }
  callChange();
  if (kept.empty()) return;
  std::lock_guard lk(mu);
  spawnLocked([this, kept = std::move(kept)]() mutable { probe(std::move(kept)); });
}

// Probing thread: lengths and tags, without the lock; results go to every
// entry with the same path, since the list may have changed meanwhile.
void Engine::probe(std::vector<std::string> paths) {
  // A long batch reports as it goes, so a big playlist fills in its lengths
  // while the presenter watches instead of all at once at the end.
  constexpr auto kReportEvery = std::chrono::milliseconds(250);
  auto lastReport = std::chrono::steady_clock::now();
  for (const auto& path : paths) {
    {
      std::lock_guard lk(mu);
      if (closing) return;
    }
    if (std::chrono::steady_clock::now() - lastReport >= kReportEvery) {
      callChange();
      lastReport = std::chrono::steady_clock::now();
    }
    const int64_t dur = ProbeDuration(path);
    const Tags tags = ReadTags(path, false);
    const Item fresh = newItem(path, tags.artist, tags.title);
    std::lock_guard lk(mu);
    for (Item& it : items) {
      if (it.Path != path) continue;
      if (it.Dur == 0) it.Dur = dur;
      it.Title = fresh.Title;
      it.Artist = fresh.Artist;
      it.Song = fresh.Song;
    }
  }
  {
    std::lock_guard lk(mu);
    if (closing) return;
  }
  callChange();
}

void Engine::stopLocked(bool clearCur) {
  src.reset();
  playing = false;
  paused = false;
  opening = false;
  pos = 0;
  if (clearCur) cur = -1;
}

void Engine::Remove(int index) {
  {
    std::lock_guard lk(mu);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    items.erase(items.begin() + index);
    if (index == cur) {
      stopLocked(true);
    } else if (index < cur) {
      --cur;
    }
  }
  callChange();
}

void Engine::Clear() {
  {
    std::lock_guard lk(mu);
    items.clear();
    stopLocked(true);
  }
  callChange();
}

int Engine::Move(int index, int offset) {
  int j;
  {
    std::lock_guard lk(mu);
    const int64_t count = static_cast<int64_t>(items.size());
    const int64_t target = static_cast<int64_t>(index) + offset;
    if (index < 0 || index >= count || target < 0 || target >= count) return index;
    j = static_cast<int>(target);
    std::swap(items[static_cast<size_t>(index)], items[static_cast<size_t>(j)]);
    if (cur == index) {
      cur = j;
    } else if (cur == j) {
      cur = index;
    }
  }
  callChange();
  return j;
}

bool Engine::moveToLocked(int from, int to) {
  const int count = static_cast<int>(items.size());
  if (from < 0 || from >= count || to < 0 || to >= count || from == to) return false;
  Item moving = std::move(items[static_cast<size_t>(from)]);
  items.erase(items.begin() + from);
  items.insert(items.begin() + to, std::move(moving));
  if (cur == from) {
    cur = to;
  } else if (from < cur && cur <= to) {
    --cur;
  } else if (to <= cur && cur < from) {
    ++cur;
  }
  return true;
}

int Engine::MoveTo(int from, int to) {
  {
    std::lock_guard lk(mu);
    if (!moveToLocked(from, to)) return from;
  }
  callChange();
  return to;
}

int Engine::Duplicate(int index) {
  {
    std::lock_guard lk(mu);
    if (index < 0 || index >= static_cast<int>(items.size())) return index;
    const Item copy = items[static_cast<size_t>(index)];
    items.insert(items.begin() + index + 1, copy);
    if (index < cur) ++cur;
  }
  callChange();
  return index + 1;
}

int Engine::PlayNext(int index) {
  int to;
  {
    // The target is "right after the current entry" only for as long as
    // the lock is held: an edit slipping in before the move would put the
    // entry anywhere.
    std::lock_guard lk(mu);
    if (index < 0 || index >= static_cast<int>(items.size()) || cur == -1 || cur == index) return index;
    to = index > cur ? cur + 1 : cur;
    if (!moveToLocked(index, to)) return index;
  }
  callChange();
  return to;
}

// ---- Transport ----

void Engine::startLocked(int index) {
  cur = index;
  src.reset();
  playing = true;
  paused = false;
  opening = true;
  pos = 0;
  const uint64_t seq = ++openSeq;
  Item entry = items[static_cast<size_t>(index)];
  spawnLocked([this, entry = std::move(entry), seq]() mutable { openTrack(std::move(entry), seq); });
}

// Opening thread: reads the whole file without the lock.
void Engine::openTrack(Item entry, uint64_t seq) {
  auto opened = opener(entry.Path);
  std::unique_lock lk(mu);
  const bool current = !closing && seq == openSeq && opening && cur >= 0 &&
                       cur < static_cast<int>(items.size()) && items[static_cast<size_t>(cur)].Path == entry.Path;
  if (!current) {
    lk.unlock();
    return;  // the source, if any, is released here, off the render thread
  }
  opening = false;
  if (!opened) {
    const std::string line = "No se pudo abrir \"" + entry.Title + "\": " + opened.error().text;
    ++failStreak;
    if (failStreak >= items.size()) {
      // Every entry has failed in turn: with Repeat on the advance would
      // otherwise cycle through the list for ever, one log line per file.
      stopLocked(true);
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
  failStreak = 0;
  src = std::move(opened).value();
  Item& it = items[static_cast<size_t>(cur)];
  const int64_t dur = framesToNs(src->TotalFrames());
  if (dur > 0) it.Dur = dur;
  const Item copy = it;
  lk.unlock();
  if (OnTrack) OnTrack(copy);
  callChange();
}

void Engine::Play(int index) {
  {
    std::lock_guard lk(mu);
    if (index < 0 || index >= static_cast<int>(items.size())) return;
    failStreak = 0;
    startLocked(index);
  }
  callChange();
}

void Engine::TogglePlay() {
  {
    std::lock_guard lk(mu);
    if (playing) {
      paused = !paused;
    } else if (!items.empty()) {
      failStreak = 0;
      startLocked(cur == -1 ? 0 : cur);
    }
  }
  callChange();
}

void Engine::Stop() {
  {
    std::lock_guard lk(mu);
    stopLocked(false);
  }
  callChange();
}

void Engine::Prev() {
  {
    std::lock_guard lk(mu);
    if (items.empty()) return;
    failStreak = 0;
    const int candidate = cur - 1;
    startLocked(candidate < 0 ? static_cast<int>(items.size()) - 1 : candidate);
  }
  callChange();
}

void Engine::Next() { next(false); }

void Engine::next(bool automatic, std::optional<uint64_t> afterOpen) {
  {
    std::unique_lock lk(mu);
    // An automatic advance belongs to one open; the transport has moved on
    // since (a new start, a stop) when that open is no longer the latest or
    // nothing plays any more.
    if (afterOpen && (*afterOpen != openSeq || !playing)) return;
    int candidate = cur + 1;
    if (candidate >= static_cast<int>(items.size())) {
      if ((automatic && !Repeat) || items.empty()) {
        stopLocked(true);
        lk.unlock();
        callLog(kEndOfListLog);
        if (OnEnded) OnEnded();
        callChange();
        return;
      }
      candidate = 0;
    }
    if (!automatic) failStreak = 0;
    startLocked(candidate);
  }
  callChange();
}

EngineStatus Engine::Status() const {
  std::lock_guard lk(mu);
  EngineStatus s;
  s.Cur = cur;
  const bool valid = cur >= 0 && cur < static_cast<int>(items.size());
  if (valid) {
    s.Title = items[static_cast<size_t>(cur)].Title;
    s.Dur = items[static_cast<size_t>(cur)].Dur;
  }
  s.Pos = framesToNs(pos);
  s.Playing = playing;
  s.Paused = paused;
  s.PeakL = peakL;
  s.PeakR = peakR;
  s.Talk = MicFixed || MicTalk;
  s.MicTalk = MicTalk;
  s.MicFixed = MicFixed;
  return s;
}

void Engine::Set(const std::function<void(Engine&)>& fn) {
  std::lock_guard lk(mu);
  fn(*this);
}

// ---- Microphone queue ----

void Engine::PushMic(std::span<const int16_t> samples) {
  samples = samples.first(samples.size() & ~size_t{1});
  const size_t k = samples.size();
  if (k == 0) return;
  std::lock_guard lk(micMu);
  const auto put = [this](std::span<const int16_t> s) {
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
  std::lock_guard lk(micMu);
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
  bool silenceSpeakers;
  float speakerVol;

  {
    std::lock_guard lk(mu);

    // Music.
    size_t got = 0;
    if (src && playing && !paused) {
      got = src->Read(std::span<int16_t>(music.data(), n));
      pos += static_cast<int64_t>(got / 2);
      if (got == 0) {
        // The advance worker releases the source's memory; in the rare
        // case that it has not yet taken the previous one, free it here.
        if (retired) retired.reset();
        retired = std::move(src);
        if (!closing) {
          ended = true;
          endedSeq = openSeq;
          ++advanceRequests;
          ++bgBusy;
        }
      }
    }
    std::fill(music.begin() + static_cast<std::ptrdiff_t>(got), music.begin() + static_cast<std::ptrdiff_t>(n),
              int16_t{0});

    // Voice: whatever the capture thread queued, silence for the rest.
    size_t took;
    {
      std::lock_guard mk(micMu);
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
        const float m = static_cast<float>(music[i]) * gm;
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

  if (ended) advanceCv.notify_one();
}

}  // namespace zc
