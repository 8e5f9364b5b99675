#pragma once

// Engine test fixtures: synthetic sources, an opener whose opens can be held
// back, and an engine whose callbacks record what they saw. The callbacks
// read the engine back (Status, Items) on every call, so every test also
// checks that callbacks run with the lock released.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/engine.h"

namespace zc::test {

using namespace std::chrono_literals;

// Plays back fixed samples; Read copies and allocates nothing. `onClose`, if
// set, runs in the destructor (where the engine releases a finished track).
class FakeSource : public Source {
 public:
  explicit FakeSource(std::vector<int16_t> samples, std::function<void()> onClose = nullptr)
      : s_(std::move(samples)), onClose_(std::move(onClose)) {}
  ~FakeSource() override {
    if (onClose_) onClose_();
  }
  size_t Read(std::span<int16_t> buf) override {
    const size_t n = std::min((buf.size() & ~size_t{1}), s_.size() - at_);
    std::copy(s_.begin() + static_cast<long>(at_), s_.begin() + static_cast<long>(at_ + n), buf.begin());
    at_ += n;
    return n;
  }
  int64_t TotalFrames() const override { return static_cast<int64_t>(s_.size() / 2); }

 private:
  std::vector<int16_t> s_;
  size_t at_ = 0;
  std::function<void()> onClose_;
};

// `frames` stereo frames of left l and right r.
inline std::vector<int16_t> constant(size_t frames, int16_t l, int16_t r) {
  std::vector<int16_t> s(2 * frames);
  for (size_t i = 0; i < frames; ++i) {
    s[2 * i] = l;
    s[2 * i + 1] = r;
  }
  return s;
}

// Paths registered with audio open as FakeSources; others fail with
// "No existe.". A held path's open waits until it is released; a path whose
// close is held keeps the thread that releases its source waiting (the
// engine's advance worker frees a finished track before it advances).
// Must outlive the sources it hands out.
class FakeFiles {
 public:
  void add(const std::string& path, std::vector<int16_t> samples) {
    std::lock_guard lk(m_);
    audio_[path] = std::move(samples);
  }
  void hold(const std::string& path) {
    std::lock_guard lk(m_);
    held_.insert(path);
  }
  void release(const std::string& path) {
    std::lock_guard lk(m_);
    held_.erase(path);
    cv_.notify_all();
  }
  void holdClose(const std::string& path) {
    std::lock_guard lk(m_);
    closeHeld_.insert(path);
  }
  void releaseClose(const std::string& path) {
    std::lock_guard lk(m_);
    closeHeld_.erase(path);
    cv_.notify_all();
  }
  // Waits until a source of a held path is being released.
  bool waitClosing(const std::string& path) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 5s, [&] { return closing_[path] > 0; });
  }
  // The thread that released the last source of a held path.
  std::thread::id closer(const std::string& path) {
    std::lock_guard lk(m_);
    auto it = closer_.find(path);
    return it == closer_.end() ? std::thread::id() : it->second;
  }
  // Sources handed out and not yet released.
  int live() {
    std::lock_guard lk(m_);
    return live_;
  }
  // Waits until `count` opens of path have begun.
  bool waitEntered(const std::string& path, int count = 1) {
    std::unique_lock lk(m_);
    return cv_.wait_for(lk, 5s, [&] { return entered_[path] >= count; });
  }
  SourceOpener opener() {
    return [this](const std::string& path) -> Result<std::unique_ptr<Source>> {
      std::unique_lock lk(m_);
      ++entered_[path];
      cv_.notify_all();
      cv_.wait(lk, [&] { return held_.count(path) == 0; });
      auto it = audio_.find(path);
      if (it == audio_.end()) return Fail("No existe.");
      ++live_;
      return std::unique_ptr<Source>(std::make_unique<FakeSource>(it->second, [this, path] { closed(path); }));
    };
  }

 private:
  // Allocates nothing unless the path is held: a source may end inside a
  // render that a test counts allocations around.
  void closed(const std::string& path) {
    std::unique_lock lk(m_);
    --live_;
    if (closeHeld_.count(path) == 0) return;
    closer_[path] = std::this_thread::get_id();
    ++closing_[path];
    cv_.notify_all();
    cv_.wait(lk, [&] { return closeHeld_.count(path) == 0; });
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::map<std::string, std::vector<int16_t>> audio_;
  std::set<std::string> held_;
  std::map<std::string, int> entered_;
  std::set<std::string> closeHeld_;
  std::map<std::string, int> closing_;
  std::map<std::string, std::thread::id> closer_;
  int live_ = 0;
};

struct Rig {
  FakeFiles files;
  std::unique_ptr<Engine> e = NewEngine();
  std::mutex m;
  std::vector<std::string> log;
  std::vector<std::string> tracks;  // titles given to OnTrack
  int changes = 0;
  bool checkTitle = true;  // OnTrack's entry is the current one

  Rig() {
    e->opener = files.opener();
    e->OnChange = [this] {
      (void)e->Status();
      (void)e->Items();
      std::lock_guard lk(m);
      ++changes;
    };
    e->OnTrack = [this](const Item& it) {
      if (checkTitle) {
        EXPECT_EQ(e->Status().Title, it.Title);
      }
      (void)e->Items();
      std::lock_guard lk(m);
      tracks.push_back(it.Title);
    };
    e->Log = [this](const std::string& line) {
      (void)e->Status();
      (void)e->Items();
      std::lock_guard lk(m);
      log.push_back(line);
    };
  }
  ~Rig() {
    // Held opens would keep the destructor waiting.
    if (e) idle();
  }

  void idle() { ASSERT_TRUE(e->WaitIdleFor(5s)) << "background work did not finish"; }
  std::vector<std::string> logged() {
    std::lock_guard lk(m);
    return log;
  }
  std::vector<std::string> started() {
    std::lock_guard lk(m);
    return tracks;
  }
  int changed() {
    std::lock_guard lk(m);
    return changes;
  }
  std::vector<std::string> paths() {
    std::vector<std::string> p;
    for (const auto& it : e->Items()) p.push_back(it.Path);
    return p;
  }
};

}  // namespace zc::test
