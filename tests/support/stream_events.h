#pragma once

// What a streamer told: every log line ("log:…") and state ("state:1:AL
// AIRE", "state:0:…") in order, gathered from its threads for a test to wait
// on and read.

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/streamer.h"
#include "tests/support/stream_helpers.h"

namespace zc::test {

class StreamEvents {
 public:
  void attach(Streamer& s) {
    s.Log = [this](const std::string& t) { add("log:" + t); };
    s.OnState = [this](const StreamEvent& e) {
      add(std::string("state:") + (e.online ? "1:" : "0:") + e.text);
    };
  }
  int countPrefix(const std::string& p) const {
    std::lock_guard lock(mu_);
    int n = 0;
    for (const auto& e : all_) n += e.starts_with(p) ? 1 : 0;
    return n;
  }
  bool waitFor(const std::string& prefix, int times = 1,
               std::chrono::milliseconds limit = std::chrono::milliseconds(10000)) const {
    return waitUntil([&] { return countPrefix(prefix) >= times; }, limit);
  }
  std::string dump() const {
    std::lock_guard lock(mu_);
    std::string out;
    for (const auto& e : all_) out += e + "\n";
    return out;
  }

 private:
  void add(const std::string& e) {
    std::lock_guard lock(mu_);
    all_.push_back(e);
  }
  mutable std::mutex mu_;
  std::vector<std::string> all_;
};

}  // namespace zc::test
