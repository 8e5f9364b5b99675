/*
 * Builds the alert's JSON and posts it from a background thread. Send appends to queue_ and run
 * takes from its front, so posts go out in order. mu_ guards queue_, closing_ and the creation of
 * worker_; wake_ signals a change. A failed post is logged and not retried.
 */
#include "station/web_alert.h"

#include <utility>

#include "net/http.h"
#include "settings/config_json.h"

namespace zc {

std::string webAlertJson(const std::string& station, bool started, std::time_t when, int64_t seconds) {
  std::tm utc{};
  gmtime_r(&when, &utc);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &utc);
  std::string out = "{\"station\": ";
  appendJsonString(out, station);
  out += ", \"event\": ";
  out += started ? "\"silence_start\"" : "\"silence_end\"";
  out += ", \"time\": \"";
  out += stamp;
  out += "\", \"duration\": " + std::to_string(seconds) + "}";
  return out;
}

WebAlert::WebAlert(std::function<void(const std::string&)> log) : log_(std::move(log)) {}

WebAlert::~WebAlert() {
  {
    // Set under the lock, or the worker could test closing_, miss the notify and sleep on, hanging
    // the join.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

void WebAlert::Send(std::string url, std::string json) {
  {
    std::lock_guard lock(mu_);
    // Most stations set no address: the worker starts with the first alert.
    if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
    // With 8 waiting, one leaves before one enters, so the size stays 8; the post in flight is no
    // longer counted.
    if (queue_.size() == kMaxQueued) queue_.pop_front();
    queue_.push_back({std::move(url), std::move(json)});
  }
  wake_.notify_one();
}

// The address is not logged: such addresses often carry their access key.
void WebAlert::run() {
  std::unique_lock lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return closing_ || !queue_.empty(); });
    if (closing_) return;
    Post post = std::move(queue_.front());
    queue_.pop_front();
    // Unlocked during the request, so Send need not wait for the network.
    lock.unlock();
    HttpOptions options;
    options.timeout = kWebAlertDeadline;
    const auto answer = httpPost(post.url, "application/json", post.json, 4096, options);
    if (!answer) {
      if (log_) log_("No se pudo enviar el aviso web: " + answer.error().text);
    } else if (answer->status < 200 || answer->status >= 300) {
      if (log_) log_("El aviso web no fue aceptado: " + statusText(answer->status, answer->reason));
    }
    lock.lock();
  }
}

}  // namespace zc
