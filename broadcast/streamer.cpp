#include "broadcast/streamer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "broadcast/shared_encoder.h"
#include "common/base64.h"
#include "common/bitrate.h"
#include "common/blockqueue.h"
#include "common/formenc.h"
#include "encoder/mp3.h"
#include "encoder/ogg.h"

namespace zc {

namespace {
// About 2.5 s of programme: enough to ride out a slow write, small enough
// that listeners are never far behind.
constexpr size_t kQueueBlocks = 96;
// The worker wakes for four blocks at a time (about 0.1 s): listeners buffer
// seconds, and a wake-up per block cost more than the encoding around it.
constexpr size_t kWakeBatch = 4;
constexpr int kSendBuffer = 64 * 1024;
}  // namespace

// One Start: its own copy of the settings, its generation, its queue and its
// stop. Shared by the streamer (while current) and its worker.
struct Streamer::run {
  // A fed run takes no programme blocks: its queue is a token one.
  run(const ServerConfig& c, std::shared_ptr<Mp3Feed> f)
      : cfg(c), queue(f ? 1 : kQueueBlocks, f ? 1 : kWakeBatch), feed(std::move(f)) {}
  uint64_t gen = 0;  // set by Start before the worker begins
  const ServerConfig cfg;
  BlockQueue queue;
  const std::shared_ptr<Mp3Feed> feed;  // the shared encoder's bytes, or none
  StopFlag stop;  // also ends a dial in progress
  Signal done;
  std::atomic<std::thread::id> worker{};  // a Stop from its own callback must not wait for it
};

// Everything the streamer's threads use. The streamer holds one reference,
// each worker and title sender another, so that a thread still finishing a
// dial or a stalled write after the streamer has gone touches only what it
// owns.
struct Streamer::Core : std::enable_shared_from_this<Streamer::Core> {
  explicit Core(const StreamerTimes& t) : times(t) {}

  void loop(run& r);
  Result<void> pump(run& r, TcpConn& conn);
  Result<void> pumpFed(run& r, TcpConn& conn);
  // An Ogg output: its own encoder, the titles chained into the stream from
  // `firstTitle` on (`seen`: the title changes counted when it was read).
  Result<void> pumpOgg(run& r, TcpConn& conn, const std::string& firstTitle, uint64_t seen);
  // One write of MP3 bytes within the write deadline, counted as sent.
  Result<void> send(const run& r, TcpConn& conn, std::span<const uint8_t> bytes);
  void start(const std::shared_ptr<run>& r, const ServerConfig& cfg, std::function<void(const std::string&)> logFn,
             std::function<void(const StreamEvent&)> stateFn);
  void report(const run& r, StreamState state, const std::string& text);
  void giveUp(const run& r);
  void sendMetadata(const std::string& song, const ServerConfig& settings);
  void startMetadata(const std::string& song, const ServerConfig& settings);
  void log(const std::string& text);
  void deliver(uint64_t seq, const StreamEvent& event);
  // Takes the on-air queue away from Push; the caller lets go of it outside
  // every lock.
  std::shared_ptr<run> takeOffAir();

  const StreamerTimes times;

  // Render-facing: the run whose queue Push feeds, or none when not on air.
  // Held by other threads only to swap this pointer.
  std::mutex pushMu;
  std::shared_ptr<run> onAir;

  std::mutex mu;  // the fields below, down to stateSeq
  ServerConfig cfg;
  std::shared_ptr<run> cur;  // the run of the latest Start
  uint64_t gen = 0;
  bool active = false;
  bool online = false;
  std::string title;
  uint64_t titleChanges = 0;  // an Ogg worker chains a new stream when it moves
  int64_t sent = 0;
  SteadyClock::time_point started{};
  int64_t total = 0;   // bytes since Start
  int reconnects = 0;  // connections since Start after the first
  std::string tls;     // the connection's TLS version, "" when plain
  std::string server;  // the software the server named in its reply
  StreamEvent last{StreamState::Off, false, "Desconectado"};  // the latest state decided
  uint64_t stateSeq = 0;  // states decided so far, in order

  // The callbacks, the order of state reports, and the calls in flight.
  std::mutex cbMu;
  std::condition_variable cbIdle;
  std::function<void(const std::string&)> logFn;
  std::function<void(const StreamEvent&)> stateFn;
  uint64_t delivered = 0;  // the newest state handed to stateFn
  int calls = 0;           // callbacks running now
  bool closed = false;     // the streamer is gone: no more callbacks
};

std::unique_ptr<Streamer> NewStreamer(const StreamerTimes& times) {
  return std::unique_ptr<Streamer>(new Streamer(times));
}

Streamer::Streamer(const StreamerTimes& times) : core_(std::make_shared<Core>(times)) {}

Streamer::~Streamer() {
  Stop();
  // The threads finish alone; only a callback already running is waited for,
  // since whatever it reaches may go with the streamer.
  std::unique_lock lock(core_->cbMu);
  core_->closed = true;
  core_->cbIdle.wait(lock, [&] { return core_->calls == 0; });
}

namespace {
// Starts fn on a thread of its own that nobody joins; it owns what it uses.
void detached(std::function<void()> fn) {
  try {
    std::thread(std::move(fn)).detach();
  } catch (const std::system_error&) {
    // No thread to be had: the work is skipped, as a failed attempt would be.
  }
}
}  // namespace

void Streamer::Core::log(const std::string& text) {
  std::function<void(const std::string&)> fn;
  {
    std::lock_guard lock(cbMu);
    if (closed || !logFn) return;
    fn = logFn;
    ++calls;
  }
  fn(text);
  std::lock_guard lock(cbMu);
  if (--calls == 0) cbIdle.notify_all();
}

void Streamer::Core::deliver(uint64_t seq, const StreamEvent& event) {
  std::function<void(const StreamEvent&)> fn;
  {
    std::lock_guard lock(cbMu);
    // A state decided before one already delivered is stale by now.
    if (closed || seq <= delivered) return;
    delivered = seq;
    if (!stateFn) return;
    fn = stateFn;
    ++calls;
  }
  fn(event);
  std::lock_guard lock(cbMu);
  if (--calls == 0) cbIdle.notify_all();
}

std::shared_ptr<Streamer::run> Streamer::Core::takeOffAir() {
  std::shared_ptr<run> r;
  std::lock_guard lock(pushMu);
  r.swap(onAir);
  return r;
}

void Streamer::Start(const ServerConfig& cfg) {
  // The queue (some 440 KB) is made before any lock is taken.
  core_->start(std::make_shared<run>(cfg, nullptr), cfg, Log, OnState);
}

void Streamer::StartFed(const ServerConfig& cfg, std::shared_ptr<Mp3Feed> feed) {
  core_->start(std::make_shared<run>(cfg, std::move(feed)), cfg, Log, OnState);
}

void Streamer::Core::start(const std::shared_ptr<run>& r, const ServerConfig& settings,
                           std::function<void(const std::string&)> logTo,
                           std::function<void(const StreamEvent&)> stateTo) {
  {
    std::lock_guard lock(mu);
    if (active) return;
    cfg = settings;
    active = true;
    total = 0;
    reconnects = 0;
    r->gen = ++gen;
    cur = r;
  }
  {
    std::lock_guard lock(cbMu);
    logFn = std::move(logTo);
    stateFn = std::move(stateTo);
  }
  detached([c = shared_from_this(), r] {
    r->worker = std::this_thread::get_id();
    c->loop(*r);
    r->done.Close();
  });
}

void Streamer::Stop() {
  std::shared_ptr<run> r;
  std::shared_ptr<run> wasOnAir;
  uint64_t seq = 0;
  {
    std::lock_guard lock(core_->mu);
    if (!core_->active) return;
    core_->active = false;
    core_->online = false;
    wasOnAir = core_->takeOffAir();
    r = core_->cur;
    r->stop.Fire();
    r->queue.Cancel();
    if (r->feed) r->feed->Cancel();
    core_->last = {StreamState::Off, false, "Desconectado"};
    seq = ++core_->stateSeq;
  }
  core_->deliver(seq, {StreamState::Off, false, "Desconectado"});
  if (r->worker.load() != std::this_thread::get_id()) r->done.WaitFor(core_->times.stopWait);
}

void Streamer::Push(std::span<const int16_t> block) {
  std::lock_guard lock(core_->pushMu);
  if (core_->onAir) core_->onAir->queue.TryPush(block);
}

void Streamer::SetTitle(const std::string& title) {
  ServerConfig cfg;
  bool online = false;
  {
    std::lock_guard lock(core_->mu);
    core_->title = title;
    ++core_->titleChanges;
    cfg = core_->cfg;
    online = core_->online;
  }
  // An Ogg stream carries its titles itself: the worker chains the next one.
  if (online && streamFormat(cfg) == "mp3") core_->startMetadata(title, cfg);
}

bool Streamer::Active() const {
  std::lock_guard lock(core_->mu);
  return core_->active;
}

StreamStats Streamer::Stats() const {
  std::lock_guard lock(core_->mu);
  if (!core_->online) return {false, core_->sent, {}, core_->total, core_->reconnects, core_->tls, core_->server};
  return {true,          core_->sent, SteadyClock::now() - core_->started, core_->total, core_->reconnects,
          core_->tls,    core_->server};
}

StreamEvent Streamer::State() const {
  std::lock_guard lock(core_->mu);
  return core_->last;
}

void Streamer::Core::report(const run& r, StreamState state, const std::string& text) {
  const bool isOnline = state == StreamState::OnAir;
  std::shared_ptr<run> wasOnAir;
  uint64_t seq = 0;
  {
    std::lock_guard lock(mu);
    // A worker of an earlier Start, or one already told to stop, no longer
    // speaks for the streamer.
    if (r.gen != gen || r.stop.Fired()) return;
    online = isOnline;
    wasOnAir = takeOffAir();
    if (isOnline) {
      std::lock_guard push(pushMu);
      onAir = cur;
    }
    last = {state, isOnline, text};
    seq = ++stateSeq;
  }
  deliver(seq, {state, isOnline, text});
}

void Streamer::Core::giveUp(const run& r) {
  {
    std::lock_guard lock(mu);
    if (r.gen == gen) active = false;
  }
  report(r, StreamState::Off, "Desconectado");
}

void Streamer::Core::loop(run& r) {
  const std::string format = streamFormat(r.cfg);
  const int bitrate = streamBitrate(r.cfg);
  const std::string rateText = format == "opus" ? "48 kHz" : format == "vorbis" ? "44.1 kHz" : RateText(bitrate);
  bool connectedBefore = false;
  for (;;) {
    report(r, StreamState::Connecting, "Conectando…");
    log("Conectando a " + cleanHost(r.cfg.Host) + ":" + std::to_string(r.cfg.Port) + " …");
    DialReply reply;
    auto conn = dial(r.cfg, times.dial, &r.stop, &reply);
    if (r.stop.Fired()) return;  // the connection, if any, closes with `conn`
    if (!conn) {
      // The row shows the sentence; the log keeps the server's own words too.
      const std::string text = "Error: " + conn.error().text;
      log("Error: " + withServerWords(conn.error()));
      report(r, StreamState::Error, text);
      if (!r.cfg.Reconnect) {
        giveUp(r);
        return;
      }
      log("Reintentando en 5 segundos…");
      if (r.stop.WaitFor(times.retryAfterError)) return;
      continue;
    }

    std::string current;
    uint64_t seen = 0;
    {
      std::lock_guard lock(mu);
      if (r.gen == gen) {
        sent = 0;
        started = SteadyClock::now();
        if (connectedBefore) ++reconnects;
        tls = conn->TlsVersion();
        server = reply.server;
      }
      current = title;
      seen = titleChanges;
    }
    connectedBefore = true;
    // Whatever waited in the queue is older than this connection.
    r.queue.Clear();
    if (r.feed) r.feed->Open();
    report(r, StreamState::OnAir, "AL AIRE");
    log("¡Conectado! Transmitiendo " + formatName(format) + " " + std::to_string(bitrate) + " kbps · " +
        rateText + " estéreo.");
    if (conn->Encrypted()) log("Conexión cifrada: " + conn->TlsVersion() + ", certificado verificado.");
    const bool ogg = format != "mp3";
    if (!current.empty() && !ogg) startMetadata(current, r.cfg);

    auto pumped = r.feed ? pumpFed(r, conn.value())
                  : ogg  ? pumpOgg(r, conn.value(), current, seen)
                         : pump(r, conn.value());
    if (r.feed) r.feed->Close();
    conn->Close();
    // A write that failed because Stop came while it waited is a stop too.
    if (pumped || r.stop.Fired()) {
      log("Desconectado.");
      return;
    }
    log("Se perdió la conexión: " + pumped.error().text);
    if (!r.cfg.Reconnect) {
      giveUp(r);
      return;
    }
    report(r, StreamState::Retrying, "Reconectando…");
    if (r.stop.WaitFor(times.retryAfterLoss)) return;
  }
}

Result<void> Streamer::Core::pump(run& r, TcpConn& conn) {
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
    if (auto w = send(r, conn, bytes); !w) return w;
  }
  return {};
}

Result<void> Streamer::Core::send(const run& r, TcpConn& conn, std::span<const uint8_t> bytes) {
  conn.SetWriteDeadline(SteadyClock::now() + times.writeDeadline);
  if (auto w = conn.WriteAll(bytes); !w) return w;
  std::lock_guard lock(mu);
  if (r.gen == gen) {
    sent += static_cast<int64_t>(bytes.size());
    total += static_cast<int64_t>(bytes.size());
  }
  return {};
}

Result<void> Streamer::Core::pumpFed(run& r, TcpConn& conn) {
  conn.SetSendBuffer(kSendBuffer);
  std::vector<uint8_t> bytes;
  bytes.reserve(feedBytes(r.cfg.Bitrate));
  while (r.feed->Pop(bytes)) {
    if (auto w = send(r, conn, bytes); !w) return w;
  }
  return {};
}

Result<void> Streamer::Core::pumpOgg(run& r, TcpConn& conn, const std::string& firstTitle, uint64_t seen) {
  // A fresh encoder per connection: the server hears a stream from its
  // headers on, the title of the moment in its first comments.
  auto enc = newOggEncoder(streamFormat(r.cfg), streamBitrate(r.cfg), firstTitle);
  if (!enc) return enc.error();
  conn.SetSendBuffer(kSendBuffer);
  std::vector<int16_t> block(kBlockSamples);
  std::string song;
  while (r.queue.Pop(block)) {
    bool changed = false;
    {
      std::lock_guard lock(mu);
      if (titleChanges != seen) {
        seen = titleChanges;
        song = title;
        changed = true;
      }
    }
    if (changed) enc.value()->SetTitle(song);
    const auto bytes = enc.value()->Encode(block);
    if (!bytes.empty()) {
      if (auto w = send(r, conn, bytes); !w) return w;
    }
    // The chain that carries it has left with those pages.
    if (changed && !song.empty()) log("Título enviado: " + song);
  }
  return {};
}

void Streamer::Core::startMetadata(const std::string& song, const ServerConfig& settings) {
  detached([c = shared_from_this(), song, settings] { c->sendMetadata(song, settings); });
}

void Streamer::Core::sendMetadata(const std::string& song, const ServerConfig& settings) {
  const std::string host = cleanHost(settings.Host);
  std::string path;
  std::map<std::string, std::string> headers;
  if (settings.Kind == "shoutcast") {
    // Shoutcast v1 knows no other way: the password travels in the query.
    path = "/admin.cgi?" + encodeQuery({{"mode", "updinfo"}, {"pass", settings.Password}, {"song", song}});
    headers["User-Agent"] = std::string("Mozilla/5.0 (") + kAppName + ")";
  } else {
    path = "/admin/metadata?" + encodeQuery({{"charset", "UTF-8"},
                                             {"mode", "updinfo"},
                                             {"mount", normMount(settings.Mount)},
                                             {"song", song}});
    const std::string user = settings.User.empty() ? "source" : settings.User;
    headers["Authorization"] = "Basic " + base64Encode(user + ":" + settings.Password);
    headers["User-Agent"] = std::string(kAppName) + "/" + kAppVersion;
  }
  // Failures stay silent: the broadcast never depends on a title update.
  auto status = httpGet(host, settings.Port, path, headers, times.metadataTimeout, tlsFor(settings));
  if (status && status.value() == 200) log("Título enviado: " + song);
}

}  // namespace zc
