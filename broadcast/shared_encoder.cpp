#include "broadcast/shared_encoder.h"

#include <vector>

#include "common/bitrate.h"
#include "common/denormals.h"
#include "common/sample.h"

namespace zc {

namespace {
// As the streamer's own queue: about 2.5 s of programme, and a wake-up every
// four blocks (about 0.1 s).
constexpr size_t kSharedQueueBlocks = 96;
constexpr size_t kSharedWakeBatch = 4;
}  // namespace

size_t feedBytes(int bitrate) {
  // 2.5 s of bitrate kbit/s, with room for one batch more.
  return static_cast<size_t>(validBitrate(bitrate)) * 1000 / 8 * 5 / 2 + 16 * 1024;
}

Result<std::unique_ptr<SharedEncoder>> SharedEncoder::New(int bitrate) {
  auto enc = newMP3Encoder(bitrate);
  if (!enc) return enc.error();
  const int valid = enc.value()->Bitrate();
  auto shared = std::unique_ptr<SharedEncoder>(new SharedEncoder(valid, std::move(enc.value())));
  shared->thread_ = std::thread([s = shared.get()] { s->run(); });
  return shared;
}

SharedEncoder::SharedEncoder(int bitrate, std::unique_ptr<mp3Encoder> enc)
    : bitrate_(bitrate), enc_(std::move(enc)), pcm_(kSharedQueueBlocks, kSharedWakeBatch) {}

SharedEncoder::~SharedEncoder() {
  pcm_.Cancel();
  if (thread_.joinable()) thread_.join();
}

void SharedEncoder::Join(std::shared_ptr<Mp3Feed> feed) {
  std::lock_guard lock(mu_);
  for (auto& m : members_) {
    if (!m) {
      m = std::move(feed);
      return;
    }
  }
}

void SharedEncoder::Leave(const Mp3Feed* feed) {
  std::shared_ptr<Mp3Feed> gone;  // let go of outside the lock
  std::lock_guard lock(mu_);
  for (auto& m : members_) {
    if (m.get() == feed) gone.swap(m);
  }
}

int SharedEncoder::Members() const {
  std::lock_guard lock(mu_);
  int n = 0;
  for (const auto& m : members_) n += m ? 1 : 0;
  return n;
}

void SharedEncoder::run() {
  disableDenormals();
  std::vector<int16_t> block(kBlockSamples);
  std::vector<uint8_t> batch;
  batch.reserve(64 * 1024);
  std::array<std::shared_ptr<Mp3Feed>, kMaxOutputs> feeds;
  Mp3FrameCursor cursor;
  while (pcm_.Pop(block)) {
    {
      std::lock_guard lock(mu_);
      feeds = members_;
    }
    bool listening = false;
    for (const auto& f : feeds) listening = listening || (f && f->Listening());
    // Whatever waits now goes out in one offer per member: a member's
    // worker wakes once per batch, as a streamer's own does.
    size_t more = pcm_.Size();
    batch.clear();
    for (;;) {
      if (listening) {
        const auto bytes = enc_->Encode(block);
        batch.insert(batch.end(), bytes.begin(), bytes.end());
        encoded_.fetch_add(1, std::memory_order_relaxed);
      }
      if (more == 0 || !pcm_.Pop(block)) break;
      --more;
    }
    if (batch.empty()) continue;
    const size_t first = cursor.Next(batch);
    for (const auto& f : feeds) {
      if (f) f->Offer(batch, first);
    }
  }
}

}  // namespace zc
