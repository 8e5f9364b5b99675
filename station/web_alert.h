#pragma once

// The web alert: what a station watched from afar is told when dead air
// starts and ends, as a POST of a small JSON to an address of its choosing.
//
// Threads: Send on any thread, never waits (it queues); one worker of its
// own, started by the first Send, makes the requests, one at a time, each
// within kWebAlertDeadline.
// The destructor waits for the request in flight (at most that deadline)
// and drops the ones still queued. Log is called from the worker.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zc {

inline constexpr std::chrono::seconds kWebAlertDeadline{5};

// {"station": …, "event": "silence_start" | "silence_end", "time":
// "2026-12-16T00:12:00Z" (UTC), "duration": whole seconds of silence so far}.
std::string webAlertJson(const std::string& station, bool started, std::time_t when, int64_t seconds);

class WebAlert {
 public:
  explicit WebAlert(std::function<void(const std::string&)> log);
  ~WebAlert();
  WebAlert(const WebAlert&) = delete;
  WebAlert& operator=(const WebAlert&) = delete;

  // Queues a POST of json to url. With kMaxQueued already waiting (the
  // address does not answer) the oldest is dropped: the latest news wins.
  void Send(std::string url, std::string json);

  static constexpr size_t kMaxQueued = 8;

 private:
  struct Post {
    std::string url;
    std::string json;
  };
  void run();

  std::function<void(const std::string&)> log_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::deque<Post> queue_;
  bool closing_ = false;
  std::thread worker_;
};

}  // namespace zc
