#include "broadcast/broadcast.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "broadcast/handshake.h"
#include "common/bitrate.h"

namespace zc {

std::string outputName(const ServerConfig& server) {
  const std::string where = hostPort(cleanHost(server.Host), server.Port);
  return server.Kind == "shoutcast" ? where : where + normMount(server.Mount);
}

Broadcast::Broadcast(const StreamerTimes& times) {
  for (int i = 0; i < kMaxOutputs; ++i) {
    streamers_[i] = NewStreamer(times);
    // Log and OnState are set before the first Start and never change: read
    // at each call.
    streamers_[i]->Log = [this, i](const std::string& text) {
      if (Log) Log(i, text);
    };
    streamers_[i]->OnState = [this, i](const StreamEvent& event) {
      if (OnState) OnState(i, event);
    };
  }
  publish();
}

Broadcast::~Broadcast() {
  StopAll();
  // Each streamer waits for a callback already running (which reaches this
  // object) and then calls none: before any member goes.
  for (auto& s : streamers_) s.reset();
  std::lock_guard lock(pushMu_);
  live_.fill(nullptr);
}

void Broadcast::SetOutputs(const ServerConfig& first, const std::vector<OutputConfig>& rest) {
  std::lock_guard lock(mu_);
  slots_[0].cfg = {first, true};
  count_ = 1;
  for (const auto& out : rest) {
    if (count_ == kMaxOutputs) break;
    slots_[count_++].cfg = out;
  }
  publish();
}

int Broadcast::Count() const {
  std::lock_guard lock(mu_);
  return count_;
}

OutputConfig Broadcast::Output(int i) const {
  std::lock_guard lock(mu_);
  if (i < 0 || i >= count_) return {};
  return slots_[i].cfg;
}

void Broadcast::publish() {
  std::lock_guard lock(pushMu_);
  // Every output encoding alone, counted or not: one left running after
  // SetOutputs dropped it still gets the programme until it is stopped (an
  // idle streamer drops the block at once).
  for (int i = 0; i < kMaxOutputs; ++i) solo_[i] = slots_[i].group == nullptr;
  live_.fill(nullptr);
  for (size_t g = 0; g < groups_.size() && g < live_.size(); ++g) live_[g] = groups_[g].get();
}

std::unique_ptr<SharedEncoder> Broadcast::leaveGroup(Slot& slot) {
  std::unique_ptr<SharedEncoder> ended;
  if (slot.group == nullptr) return ended;
  SharedEncoder* group = slot.group;
  group->Leave(slot.feed.get());
  slot.group = nullptr;
  slot.feed.reset();
  if (group->Members() == 0) {
    auto it = std::find_if(groups_.begin(), groups_.end(), [group](const auto& g) { return g.get() == group; });
    if (it != groups_.end()) {
      ended = std::move(*it);
      groups_.erase(it);
    }
  }
  return ended;
}

void Broadcast::Start(int i) {
  if (i < 0 || i >= kMaxOutputs) return;
  std::lock_guard control(control_[i]);
  std::unique_ptr<SharedEncoder> ended;  // outlives the lock: joins its thread after it
  std::lock_guard lock(mu_);
  if (i >= count_ || streamers_[i]->Active()) return;
  Slot& slot = slots_[i];
  // A run that gave up by itself still holds its place in an encoder.
  ended = leaveGroup(slot);
  slot.running = slot.cfg.Server;
  // MP3 outputs of one bitrate share an encoder: a listener may join an MP3
  // stream at any frame. An Ogg stream starts with its headers and carries
  // its titles inside, chained per output, so each Ogg output encodes alone.
  const bool mp3 = streamFormat(slot.running) == "mp3";
  const int bitrate = validBitrate(slot.running.Bitrate);
  int sameRate = 0;
  for (int j = 0; j < count_; ++j) {
    const ServerConfig& other = slots_[j].cfg.Server;
    sameRate += streamFormat(other) == "mp3" && validBitrate(other.Bitrate) == bitrate ? 1 : 0;
  }
  if (mp3 && sameRate >= 2) {
    auto it = std::find_if(groups_.begin(), groups_.end(), [bitrate](const auto& g) { return g->Bitrate() == bitrate; });
    SharedEncoder* group = it != groups_.end() ? it->get() : nullptr;
    if (group == nullptr) {
      // Without an encoder of its own the output encodes alone: its worker
      // reports the failure the usual way.
      if (auto made = SharedEncoder::New(bitrate)) {
        group = made.value().get();
        groups_.push_back(std::move(made.value()));
      }
    }
    if (group != nullptr) {
      slot.feed = std::make_shared<Mp3Feed>(feedBytes(bitrate));
      group->Join(slot.feed);
      slot.group = group;
    }
  }
  if (slot.group != nullptr)
    streamers_[i]->StartFed(slot.running, slot.feed);
  else
    streamers_[i]->Start(slot.running);
  publish();
}

void Broadcast::Stop(int i) {
  if (i < 0 || i >= kMaxOutputs) return;
  std::lock_guard control(control_[i]);
  // Outside mu_: Stop reports "Desconectado", and the callback may read the
  // broadcast.
  streamers_[i]->Stop();
  std::unique_ptr<SharedEncoder> ended;
  std::lock_guard lock(mu_);
  ended = leaveGroup(slots_[i]);
  publish();
  // `ended` outlives the lock: an encoder left empty joins its thread once
  // publish() has taken it away from Push and mu_ is free.
}

void Broadcast::StopAll() {
  // Each Stop may wait for a stuck worker: the others do not queue behind it.
  std::vector<std::thread> stops;
  for (int i = 1; i < kMaxOutputs; ++i) {
    if (!Active(i)) continue;
    try {
      stops.emplace_back([this, i] { Stop(i); });
    } catch (const std::system_error&) {
      Stop(i);
    }
  }
  Stop(0);
  for (auto& t : stops) t.join();
}

void Broadcast::Push(std::span<const int16_t> block) {
  std::lock_guard lock(pushMu_);
  for (int i = 0; i < kMaxOutputs; ++i) {
    if (solo_[i]) streamers_[i]->Push(block);
  }
  for (SharedEncoder* group : live_) {
    if (group == nullptr) break;
    group->Push(block);
  }
}

std::string Broadcast::titleFor(int i) const {
  return slots_[i].ascii && AsciiTitle ? AsciiTitle(title_) : title_;
}

void Broadcast::SetTitle(const std::string& title) {
  std::lock_guard lock(mu_);
  title_ = title;
  for (int i = 0; i < kMaxOutputs; ++i) streamers_[i]->SetTitle(titleFor(i));
}

void Broadcast::SetAsciiTitles(int i, bool on) {
  if (i < 0 || i >= kMaxOutputs) return;
  std::lock_guard lock(mu_);
  if (slots_[i].ascii == on) return;
  slots_[i].ascii = on;
  if (!title_.empty()) streamers_[i]->SetTitle(titleFor(i));
}

void Broadcast::SetReadBack(int i, const ServerReadBack& readBack) {
  if (i < 0 || i >= kMaxOutputs) return;
  std::lock_guard lock(mu_);
  slots_[i].readBack = readBack;
}

std::string Broadcast::TitleSent(int i) const {
  if (i < 0 || i >= kMaxOutputs) return "";
  std::lock_guard lock(mu_);
  return titleFor(i);
}

bool Broadcast::Active(int i) const { return i >= 0 && i < kMaxOutputs && streamers_[i]->Active(); }

bool Broadcast::AnyActive() const {
  return std::any_of(streamers_.begin(), streamers_.end(), [](const auto& s) { return s->Active(); });
}

bool Broadcast::AnyOnAir() const {
  return std::any_of(streamers_.begin(), streamers_.end(), [](const auto& s) { return s->Stats().Online; });
}

StreamStats Broadcast::Stats(int i) const {
  if (i < 0 || i >= kMaxOutputs) return {};
  return streamers_[i]->Stats();
}

OutputStatus Broadcast::Status(int i) const {
  OutputStatus o;
  if (i < 0 || i >= kMaxOutputs) return o;
  {
    std::lock_guard lock(mu_);
    o.Shared = slots_[i].group != nullptr;
    o.AsciiTitles = slots_[i].ascii;
    o.ReadBack = slots_[i].readBack;
  }
  const StreamStats stats = streamers_[i]->Stats();
  const StreamEvent state = streamers_[i]->State();
  o.Active = streamers_[i]->Active();
  if (o.Active) {
    o.State = state.state;
    o.Text = state.text;
  }
  o.Bytes = stats.Total;
  o.Reconnects = stats.Reconnects;
  o.OnAir = stats.OnAir;
  o.Tls = stats.Tls;
  o.Server = stats.Server;
  return o;
}

std::string Broadcast::Name(int i) const {
  if (i < 0 || i >= kMaxOutputs) return "";
  const bool active = streamers_[i]->Active();
  std::lock_guard lock(mu_);
  return outputName(active ? slots_[i].running : slots_[i].cfg.Server);
}

int Broadcast::SharedEncoders() const {
  std::lock_guard lock(mu_);
  return static_cast<int>(groups_.size());
}

int64_t Broadcast::SharedBlocks() const {
  std::lock_guard lock(mu_);
  int64_t n = 0;
  for (const auto& g : groups_) n += g->Encoded();
  return n;
}

}  // namespace zc
