/*
 * Turns the engine's track starts and polled status into now-playing files and play-log rows.
 * Other threads only leave starts and settings in a queue under the mutex; the worker takes both
 * in one swap per round and applies settings first, then starts, then the status. The track, the
 * microphone stretch and the waiting rows are touched without the lock, which holds because finish
 * joins the worker before running the last round itself. Rows pass through one queue, so those a
 * folder refuses stay in order until it takes them.
 */
#include "station/track_watch.h"

#include <algorithm>
#include <utility>

#include "common/sample.h"

namespace zc {

namespace {

// Rows kept while the play log's folder refuses them: days of programme,
// a few hundred bytes each. Past it the oldest go, said in the log.
constexpr size_t kMaxWaitingRows = 5000;

// Multiplying before dividing keeps the fraction of a second; a negative count gives 0.
int64_t framesToMs(int64_t frames) { return frames > 0 ? frames * 1000 / kSampleRate : 0; }

// No count is not a count of zero: nothing and 5 give 5, 3 and 5 give 5, and only two absences
// stay absent.
std::optional<int> most(const std::optional<int>& a, const std::optional<int>& b) {
  if (!a) return b;
  if (!b) return a;
  return std::max(*a, *b);
}

// A log pattern with %1 and %2 filled.
std::string filled(const char* pattern, const std::string& folder, const std::string& why) {
  std::string line(pattern);
  if (const size_t at = line.find("%1"); at != std::string::npos) line.replace(at, 2, folder);
  // A pattern without %2 is left as it is, which is why the "back" lines can pass an empty reason.
  if (const size_t at = line.find("%2"); at != std::string::npos) line.replace(at, 2, why);
  return line;
}

}  // namespace

TrackWatch::TrackWatch(TrackWatchSources sources, LogFunc log) : src_(std::move(sources)), log_(std::move(log)) {
  if (!log_) log_ = [](const std::string&) {};
}

TrackWatch::~TrackWatch() { finish(); }

// Only the newest settings wait: a second call before the worker's next round replaces the first.
void TrackWatch::configure(ArchiveTargets targets) {
  {
    std::lock_guard lock(mu_);
    newTargets_ = std::move(targets);
  }
  cv_.notify_one();
}

// The time and the frame count are taken here, on the caller's thread, so a late worker round does
// not shorten the track.
void TrackWatch::trackStarted(const Item& item) {
  Started s{item, src_.now(), src_.frames()};
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    events_.push_back(std::move(s));
  }
  cv_.notify_one();
}

void TrackWatch::start() {
  std::lock_guard lock(mu_);
  if (worker_.joinable() || finished_) return;
  worker_ = std::thread([this] { run(); });
}

void TrackWatch::run() {
  std::unique_lock lock(mu_);
  while (!stopping_) {
    // With both files off there is nothing to poll for: the worker sleeps
    // until a track starts or the settings change.
    const bool off = targets_.nowPlaying.Folder.empty() && targets_.playLog.empty() && !newTargets_;
    // Checked under the lock before sleeping too, so a start queued while step ran is not missed.
    const auto woken = [this] { return stopping_ || !events_.empty() || newTargets_.has_value(); };
    if (off) {
      cv_.wait(lock, woken);
    } else {
      cv_.wait_for(lock, kTrackWatchPoll, woken);
    }
    if (stopping_) break;
    // step takes the same non-recursive mutex, so it must be called unlocked; this also keeps disk
    // work from blocking the queueing threads.
    lock.unlock();
    step();
    lock.lock();
  }
}

void TrackWatch::finish() {
  std::thread worker;
  {
    std::lock_guard lock(mu_);
    if (finished_) return;
    finished_ = true;
    stopping_ = true;
    worker = std::move(worker_);
  }
  cv_.notify_one();
  // Joined without the lock, because the worker needs it to see stopping_ and leave.
  if (worker.joinable()) worker.join();
  // Picks up starts and settings queued before finished_ was set, which the worker may have left
  // behind.
  step();
  const int64_t frames = src_.frames();
  endTrack(frames);
  endTalk(frames);
  show();
}

void TrackWatch::step() {
  std::vector<Started> events;
  std::optional<ArchiveTargets> targets;
  {
    std::lock_guard lock(mu_);
    events.swap(events_);
    targets.swap(newTargets_);
  }
  const AirReading air = src_.air();
  if (targets && *targets != targets_) {
    // A new folder is a new chance: its first failure is logged again.
    if (targets->nowPlaying.Folder != targets_.nowPlaying.Folder) {
      nowPlayingFailing_ = false;
      // The folder left behind (or the files switched off) must not claim a
      // song for ever to an overlay still reading it.
      if (!targets_.nowPlaying.Folder.empty()) (void)writeStopped(targets_.nowPlaying.Folder, targets_.station);
    }
    if (targets->playLog != targets_.playLog) playLogFailing_ = false;
    targets_ = std::move(*targets);
    if (!targets_.playLog.empty()) flushRows();
    // With a start waiting, begin writes the files anyway, and the outgoing track is not shown in
    // the new folder.
    if (events.empty()) show();
  }
  for (const Started& s : events) {
    // The next start's own frame ends the previous track, so several starts in one round keep
    // their lengths: starts at 1000 and 5000 give the first 4000 frames.
    endTrack(s.frames);
    begin(s, air);
  }

  const EngineStatus status = src_.status();
  const int64_t frames = src_.frames();
  if (cur_) {
    if (!status.Playing) {
      endTrack(frames);
      show();
    } else {
      if (status.Paused && !cur_->pausedAt) cur_->pausedAt = frames;
      if (!status.Paused && cur_->pausedAt) {
        // A pause seen at frame 1000 and gone at 4000 adds 3000.
        cur_->pausedFrames += frames - *cur_->pausedAt;
        cur_->pausedAt.reset();
      }
      cur_->onAir |= air.onAir;
      cur_->listeners = most(cur_->listeners, air.listeners);
      // Compared with the count in the files, not with the peak, so an unchanged audience causes
      // no rewrite.
      if (!targets_.nowPlaying.Folder.empty() && air.listeners != cur_->shownListeners) show();
    }
  }
  if (status.Talk && !talk_) talk_ = Talk{src_.now(), frames, air.onAir, air.listeners};
  if (talk_) {
    talk_->onAir |= air.onAir;
    talk_->listeners = most(talk_->listeners, air.listeners);
    if (!status.Talk) endTalk(frames);
  }
}

void TrackWatch::begin(const Started& s, const AirReading& air) {
  cur_ = Current{};
  cur_->started = s;
  cur_->onAir = air.onAir;
  cur_->listeners = air.listeners;
  show();
}

// Reads the file at most once per track, and not at all while both outputs are off.
void TrackWatch::readTags(Current& c) const {
  if (c.tagsRead) return;
  if (targets_.nowPlaying.Folder.empty() && targets_.playLog.empty()) return;
  c.tags = ReadTags(c.started.item.Path, true);
  c.tagsRead = true;
}

void TrackWatch::endTrack(int64_t frames) {
  if (!cur_) return;
  Current c = std::move(*cur_);
  cur_.reset();
  if (targets_.playLog.empty()) return;
  readTags(c);
  int64_t paused = c.pausedFrames;
  // A track ended while paused still has an open pause: start 0, 1000 frames paused earlier,
  // paused again at 6000, end at 10000 leaves 5000 played.
  if (c.pausedAt) paused += frames - *c.pausedAt;
  int64_t playedMs = framesToMs(frames - c.started.frames - paused);
  // The silence while the next file opened (or the stop was noticed) is
  // not part of the song.
  if (c.started.item.Dur > 0) playedMs = std::min(playedMs, c.started.item.Dur / 1'000'000);
  const Item& it = c.started.item;
  addRow({.start = c.started.at,
          .artist = it.Artist,
          .title = it.Song.empty() ? it.Title : it.Song,
          .album = c.tags.album,
          .playedMs = playedMs,
          .isrc = c.tags.isrc,
          .path = it.Path,
          .onAir = c.onAir,
          .listeners = c.listeners});
}

void TrackWatch::endTalk(int64_t frames) {
  if (!talk_) return;
  const Talk t = *talk_;
  talk_.reset();
  const int64_t ms = framesToMs(frames - t.frames);
  if (ms <= kMicRowMinSeconds * 1000 || targets_.playLog.empty()) return;
  addRow({.start = t.at, .title = kMicRowTitle, .playedMs = ms, .onAir = t.onAir, .listeners = t.listeners});
}

void TrackWatch::show() {
  const std::string& folder = targets_.nowPlaying.Folder;
  if (folder.empty()) return;
  Result<void> outcome;
  if (!cur_) {
    outcome = writeStopped(folder, targets_.station);
  } else {
    Current& c = *cur_;
    readTags(c);
    const Item& it = c.started.item;
    // Noted before writing, so a failed write is not repeated on every poll, only at the next
    // change.
    c.shownListeners = src_.air().listeners;
    NowPlayingTrack track{.artist = it.Artist,
                          .title = it.Song.empty() ? it.Title : it.Song,
                          .album = c.tags.album,
                          .durationMs = it.Dur / 1'000'000,
                          .started = c.started.at,
                          .cover = c.tags.picture,
                          .next = src_.next(),
                          .listeners = c.shownListeners};
    outcome = writeNowPlaying(folder, targets_.nowPlaying.Template, track, targets_.station);
  }
  report(nowPlayingFailing_, kNowPlayingFailedLog, kNowPlayingBackLog, folder, outcome);
}

void TrackWatch::addRow(PlayLogRow row) {
  rows_.push_back(std::move(row));
  if (rows_.size() > kMaxWaitingRows) {
    rows_.pop_front();
  }
  flushRows();
}

// Writes the oldest first and stops at the first refusal; a row leaves the queue only once
// written.
void TrackWatch::flushRows() {
  while (!rows_.empty()) {
    const Result<void> outcome = appendPlayLogRow(targets_.playLog, rows_.front());
    report(playLogFailing_, kPlayLogFailedLog, kPlayLogBackLog, targets_.playLog, outcome);
    if (!outcome) return;
    rows_.pop_front();
  }
}

// Logs only when the state flips: two failures and then a success give two lines. Each output
// passes its own flag.
void TrackWatch::report(bool& failing, const char* failed, const char* back, const std::string& folder,
                        const Result<void>& outcome) {
  if (!outcome && !failing) {
    failing = true;
    log_(filled(failed, folder, outcome.error().text));
  } else if (outcome && failing) {
    failing = false;
    log_(filled(back, folder, ""));
  }
}

}  // namespace zc
