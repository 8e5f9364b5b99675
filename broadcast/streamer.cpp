#include "broadcast/streamer.h"

#include <vector>

#include "encoder/mp3.h"
#include "common/base64.h"
#include "common/bitrate.h"
#include "common/formenc.h"

namespace zc {

namespace {
// About 2.5 s of programme: enough to ride out a slow write, small enough
// that listeners are never far behind.
constexpr size_t kQueueBlocks = 96;
constexpr int kSendBuffer = 64 * 1024;
}  // namespace

// One Start: its own copy of the settings, its generation, its queue and its
// signals. Shared by the streamer (while current) and its worker.
struct Streamer::run {
  run(uint64_t g, const ServerConfig& c) : gen(g), cfg(c), queue(kQueueBlocks) {}
  const uint64_t gen;
  const ServerConfig cfg;
  BlockQueue queue;
  Signal stop;
  Signal done;
};

std::unique_ptr<Streamer> NewStreamer(const StreamerTimes& times) {
  return std::unique_ptr<Streamer>(new Streamer(times));
}

Streamer::~Streamer() {
  Stop();
  // Workers spawn title senders, so join until nothing is left.
  for (;;) {
    std::list<thread_entry> all;
    {
      std::lock_guard lock(threadsMu_);
      all.swap(threads_);
    }
    if (all.empty()) break;
    for (auto& e : all) e.thread.join();
  }
}

void Streamer::spawn(std::function<void()> fn) {
  std::lock_guard lock(threadsMu_);
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->finished->load()) {
      it->thread.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::thread t([fn = std::move(fn), finished] {
    fn();
    finished->store(true);
  });
  threads_.push_back({std::move(t), std::move(finished)});
}

void Streamer::log(const std::string& text) {
  if (Log) Log(text);
}

void Streamer::Start(const ServerConfig& cfg) {
  std::shared_ptr<run> r;
  {
    std::lock_guard lock(mu_);
    if (active_) return;
    cfg_ = cfg;
    active_ = true;
    ++gen_;
    r = std::make_shared<run>(gen_, cfg);
    cur_ = r;
  }
  spawn([this, r] {
    loop(r);
    r->done.Close();
  });
}

void Streamer::Stop() {
  std::shared_ptr<run> r;
  {
    std::lock_guard lock(mu_);
    if (!active_) return;
    active_ = false;
    online_ = false;
    r = cur_;
    r->stop.Close();
    r->queue.Cancel();
  }
  {
    std::lock_guard cb(stateCbMu_);
    if (OnState) OnState(false, "Desconectado");
  }
  r->done.WaitFor(times_.stopWait);
}

void Streamer::Push(std::span<const int16_t> block) {
  std::lock_guard lock(mu_);
  if (!active_ || !online_ || !cur_) return;
  cur_->queue.TryPush(block);
}

void Streamer::SetTitle(const std::string& title) {
  ServerConfig cfg;
  bool online = false;
  {
    std::lock_guard lock(mu_);
    title_ = title;
    cfg = cfg_;
    online = online_;
  }
  if (online) startMetadata(title, cfg);
}

bool Streamer::Active() const {
  std::lock_guard lock(mu_);
  return active_;
}

StreamStats Streamer::Stats() const {
  std::lock_guard lock(mu_);
  if (!online_) return {false, sent_, {}};
  return {true, sent_, SteadyClock::now() - started_};
}

void Streamer::report(const run& r, bool online, const std::string& text) {
  std::lock_guard cb(stateCbMu_);
  {
    std::lock_guard lock(mu_);
    // A worker of an earlier Start, or one already told to stop, no longer
    // speaks for the streamer.
    if (r.gen != gen_ || r.stop.Closed()) return;
    online_ = online;
  }
  if (OnState) OnState(online, text);
}

void Streamer::giveUp(const run& r) {
  {
    std::lock_guard lock(mu_);
    if (r.gen == gen_) active_ = false;
  }
  report(r, false, "Desconectado");
}

void Streamer::loop(const std::shared_ptr<run>& rp) {
  run& r = *rp;
  const int bitrate = validBitrate(r.cfg.Bitrate);
  for (;;) {
    report(r, false, "Conectando…");
    log("Conectando a " + cleanHost(r.cfg.Host) + ":" + std::to_string(r.cfg.Port) + " …");
    auto conn = dial(r.cfg, times_.dial);
    if (r.stop.Closed()) return;  // the connection, if any, closes with `conn`
    if (!conn) {
      const std::string text = "Error: " + conn.error().text;
      log(text);
      report(r, false, text);
      if (!r.cfg.Reconnect) {
        giveUp(r);
        return;
      }
      log("Reintentando en 5 segundos…");
      if (r.stop.WaitFor(times_.retryAfterError)) return;
      continue;
    }

    std::string title;
    {
      std::lock_guard lock(mu_);
      if (r.gen == gen_) {
        sent_ = 0;
        started_ = SteadyClock::now();
      }
      title = title_;
    }
    // Whatever waited in the queue is older than this connection.
    r.queue.Clear();
    report(r, true, "AL AIRE");
    log("¡Conectado! Transmitiendo MP3 " + std::to_string(bitrate) + " kbps · " + RateText(bitrate) +
        " estéreo.");
    if (!title.empty()) startMetadata(title, r.cfg);

    auto pumped = pump(r, conn.value());
    conn->Close();
    // A write that failed because Stop came while it waited is a stop too.
    if (pumped || r.stop.Closed()) {
      log("Desconectado.");
      return;
    }
    log("Se perdió la conexión: " + pumped.error().text);
    if (!r.cfg.Reconnect) {
      giveUp(r);
      return;
    }
    report(r, false, "Reconectando…");
    if (r.stop.WaitFor(times_.retryAfterLoss)) return;
  }
}

Result<void> Streamer::pump(run& r, TcpConn& conn) {
  // A fresh stage per connection: empty bit reservoir, silent filter history.
  auto enc = newMP3Encoder(r.cfg.Bitrate);
  if (!enc) return enc.error();
  // With the kernel's self-tuned buffer a dead link can swallow minutes of
  // audio before a write blocks; a fixed 64 KiB (a few seconds even at
  // 320 kbit/s) lets the write deadline notice a lost connection in time.
  conn.SetSendBuffer(kSendBuffer);
  std::vector<int16_t> block(kBlockSamples);
  while (r.queue.Pop(block)) {
    const auto bytes = enc.value()->Encode(block);
    if (bytes.empty()) continue;
    conn.SetWriteDeadline(SteadyClock::now() + times_.writeDeadline);
    if (auto w = conn.WriteAll(bytes); !w) return w;
    std::lock_guard lock(mu_);
    if (r.gen == gen_) sent_ += static_cast<int64_t>(bytes.size());
  }
  return {};
}

void Streamer::startMetadata(const std::string& title, const ServerConfig& settings) {
  spawn([this, title, settings] { sendMetadata(title, settings); });
}

void Streamer::sendMetadata(const std::string& title, const ServerConfig& settings) {
  const std::string host = cleanHost(settings.Host);
  std::string path;
  std::map<std::string, std::string> headers;
  if (settings.Kind == "shoutcast") {
    // Shoutcast v1 knows no other way: the password travels in the query.
    path = "/admin.cgi?" + encodeQuery({{"mode", "updinfo"}, {"pass", settings.Password}, {"song", title}});
    headers["User-Agent"] = std::string("Mozilla/5.0 (") + kAppName + ")";
  } else {
    path = "/admin/metadata?" + encodeQuery({{"charset", "UTF-8"},
                                             {"mode", "updinfo"},
                                             {"mount", normMount(settings.Mount)},
                                             {"song", title}});
    const std::string user = settings.User.empty() ? "source" : settings.User;
    headers["Authorization"] = "Basic " + base64Encode(user + ":" + settings.Password);
    headers["User-Agent"] = std::string(kAppName) + "/" + kAppVersion;
  }
  // Failures stay silent: the broadcast never depends on a title update.
  auto status = httpGet(host, settings.Port, path, headers, times_.metadataTimeout);
  if (status && status.value() == 200) log("Título enviado: " + title);
}

}  // namespace zc
