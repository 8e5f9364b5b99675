#include "media/read_ahead.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <thread>
#include <utility>
#include <vector>

namespace zc {

namespace {

// One decoding step: about 0.19 s, a few preads of a WAV or a dozen MP3
// frames, so that a source being opened never waits long behind another.
constexpr size_t kStepSamples = 8192 * 2;
// A full ring is topped up once this much of it has played: one batch of
// reads every 2.5 s rather than a small read every few blocks.
constexpr size_t kRefillSamples = kReadAheadSamples / 4;
// How often the reading thread looks at the rings when nothing asked it to.
// The render thread never wakes it (that would be a system call there): the
// refill margin is 7.5 s, far beyond this.
constexpr auto kLookEvery = std::chrono::milliseconds(50);

class StreamedSource;

// The reading thread and the sources it fills. Shared by every open source;
// held by each through a shared_ptr, so it stops (and is joined) when the
// last one goes.
class ReadingThread {
 public:
  ReadingThread() : thread_([this] { loop(); }) {}
  ~ReadingThread() {
    {
      std::lock_guard lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  ReadingThread(const ReadingThread&) = delete;
  ReadingThread& operator=(const ReadingThread&) = delete;

  static std::shared_ptr<ReadingThread> shared() {
    static std::mutex mu;
    static std::weak_ptr<ReadingThread> current;
    std::lock_guard lk(mu);
    std::shared_ptr<ReadingThread> t = current.lock();
    if (!t) {
      t = std::make_shared<ReadingThread>();
      current = t;
    }
    return t;
  }

  void add(StreamedSource* s) {
    {
      std::lock_guard lk(mu_);
      sources_.push_back(s);
      kicked_ = true;
    }
    cv_.notify_all();
  }

  // Returns once the thread is not reading s and never will again.
  void remove(StreamedSource* s) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return busy_ != s; });
    sources_.erase(std::remove(sources_.begin(), sources_.end(), s), sources_.end());
  }

  // A source wants data now (an offline read ran dry).
  void wake() {
    {
      std::lock_guard lk(mu_);
      kicked_ = true;
    }
    cv_.notify_all();
  }

 private:
  void loop();

  std::mutex mu_;
  std::condition_variable cv_;  // wakes the thread, and remove() when a step ends
  std::vector<StreamedSource*> sources_;
  StreamedSource* busy_ = nullptr;  // the source a step is reading, outside mu_
  bool kicked_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: started once the members above exist
};

class StreamedSource final : public Source {
 public:
  StreamedSource(std::unique_ptr<Source> inner, Pacing pacing)
      : inner_(std::move(inner)),
        pacing_(pacing),
        total_(inner_->TotalFrames()),
        ring_(kReadAheadSamples),
        reading_(ReadingThread::shared()) {
    SetNotice(inner_->Notice());
  }

  ~StreamedSource() override { reading_->remove(this); }

  StreamedSource(const StreamedSource&) = delete;
  StreamedSource& operator=(const StreamedSource&) = delete;

  void start() { reading_->add(this); }

  // Until the first seconds are in, or the end.
  void waitPrimed() {
    std::unique_lock lk(waitMu_);
    waitCv_.wait(lk, [&] {
      return ended_.load(std::memory_order_acquire) ||
             written_.load(std::memory_order_acquire) >= kPrimeSamples;
    });
  }

  size_t Read(std::span<int16_t> out) override {
    const size_t want = out.size() & ~size_t{1};
    size_t got = take(out.first(want));
    if (got == want) return got;
    if (pacing_ == Pacing::Offline) return got + waitFor(out.subspan(got, want - got));
    // The end is published after the last samples: seen, they are all there.
    if (ended_.load(std::memory_order_acquire)) return got + take(out.subspan(got, want - got));
    // The disk is late. Silence rather than an early end: the track goes on
    // once the reading thread catches up.
    std::fill(out.begin() + static_cast<std::ptrdiff_t>(got), out.begin() + static_cast<std::ptrdiff_t>(want),
              int16_t{0});
    underruns_.fetch_add(1, std::memory_order_relaxed);
    return want;
  }

  int64_t TotalFrames() const override { return total_; }
  uint64_t Underruns() const override { return underruns_.load(std::memory_order_relaxed); }

  // Waits for the ring whatever the pacing: never on the render thread.
  int64_t Skip(int64_t frames) override {
    std::array<int16_t, 4 * kBlockSamples> scratch;
    int64_t left = frames;
    while (left > 0) {
      const auto want = static_cast<size_t>(std::min<int64_t>(left * 2, static_cast<int64_t>(scratch.size())));
      const std::span<int16_t> out(scratch.data(), want);
      size_t got = take(out);
      if (got < want) got += waitFor(out.subspan(got));
      if (got == 0) break;
      left -= static_cast<int64_t>(got / 2);
    }
    addSkipped(frames - left);
    return frames - left;
  }

  // ---- Reading thread ----

  // Whether a step is due, and how urgent: the samples in the ring (fewer
  // first). Fills to the brim once a quarter has played or a reader waits.
  bool due() {
    if (ended_.load(std::memory_order_relaxed)) return false;
    const uint64_t free = kReadAheadSamples - buffered();
    if (free < 2) {
      refilling_ = false;
      return false;
    }
    if (free >= kRefillSamples || waiting_.load(std::memory_order_acquire) > 0) refilling_ = true;
    return refilling_;
  }

  uint64_t buffered() const {
    return written_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire);
  }

  // One decoding step into the free part of the ring.
  void step() {
    const uint64_t w = written_.load(std::memory_order_relaxed);
    const uint64_t free = kReadAheadSamples - (w - read_.load(std::memory_order_acquire));
    const auto at = static_cast<size_t>(w % kReadAheadSamples);
    const size_t room = std::min({static_cast<size_t>(free), kReadAheadSamples - at, kStepSamples}) & ~size_t{1};
    size_t n = room > 0 ? inner_->Read(std::span<int16_t>(ring_.data() + at, room)) : 0;
    n = std::min(n, room) & ~size_t{1};
    if (n > 0) {
      written_.store(w + n, std::memory_order_release);
    } else if (room > 0) {
      ended_.store(true, std::memory_order_release);
    }
    // Taking the lock between the change and the notification: a waiter
    // that has just checked cannot miss it.
    { std::lock_guard lk(waitMu_); }
    waitCv_.notify_all();
  }

 private:
  // Copies what the ring holds, up to out's size.
  size_t take(std::span<int16_t> out) {
    const uint64_t r = read_.load(std::memory_order_relaxed);
    const auto n = static_cast<size_t>(std::min<uint64_t>(written_.load(std::memory_order_acquire) - r, out.size()));
    const auto at = static_cast<size_t>(r % kReadAheadSamples);
    const size_t first = std::min(n, kReadAheadSamples - at);
    std::memcpy(out.data(), ring_.data() + at, first * sizeof(int16_t));
    std::memcpy(out.data() + first, ring_.data(), (n - first) * sizeof(int16_t));
    read_.store(r + n, std::memory_order_release);
    return n;
  }

  // Offline: waits until out is full or the source has ended.
  size_t waitFor(std::span<int16_t> out) {
    waiting_.fetch_add(1, std::memory_order_release);
    reading_->wake();
    size_t got = 0;
    {
      std::unique_lock lk(waitMu_);
      for (;;) {
        const bool ended = ended_.load(std::memory_order_acquire);
        got += take(out.subspan(got));
        if (got == out.size() || ended) break;
        waitCv_.wait(lk);
      }
    }
    waiting_.fetch_sub(1, std::memory_order_release);
    return got;
  }

  std::unique_ptr<Source> inner_;  // the reading thread's alone once started
  const Pacing pacing_;
  const int64_t total_;
  std::vector<int16_t> ring_;
  // Samples ever written and ever read; the ring holds written_ - read_.
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<bool> ended_{false};  // inner_ has returned 0; set after its last samples
  std::atomic<uint64_t> underruns_{0};
  std::atomic<int> waiting_{0};  // offline reads waiting for data
  bool refilling_ = false;       // reading thread only
  std::mutex waitMu_;            // priming and offline reads wait on waitCv_
  std::condition_variable waitCv_;
  std::shared_ptr<ReadingThread> reading_;  // the destructor leaves it before inner_ goes
};

void ReadingThread::loop() {
  std::unique_lock lk(mu_);
  while (!stop_) {
    // The emptiest ring first: a source being opened, or one running dry,
    // goes before topping up one that holds seconds.
    StreamedSource* next = nullptr;
    uint64_t least = std::numeric_limits<uint64_t>::max();
    for (StreamedSource* s : sources_) {
      if (!s->due()) continue;
      const uint64_t b = s->buffered();
      if (b < least) {
        least = b;
        next = s;
      }
    }
    if (next == nullptr) {
      cv_.wait_for(lk, kLookEvery, [&] { return stop_ || kicked_; });
      kicked_ = false;
      continue;
    }
    busy_ = next;
    lk.unlock();
    next->step();
    lk.lock();
    busy_ = nullptr;
    cv_.notify_all();
  }
}

}  // namespace

std::unique_ptr<Source> readAhead(std::unique_ptr<Source> inner, Pacing pacing) {
  auto s = std::make_unique<StreamedSource>(std::move(inner), pacing);
  s->start();
  s->waitPrimed();
  return s;
}

}  // namespace zc
