#include "broadcast/mp3_feed.h"

#include <algorithm>

namespace zc {

size_t mp3FrameLength(const uint8_t* h) {
  static constexpr int kMpeg1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static constexpr int kMpeg2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  static constexpr int kRates[3] = {44100, 48000, 32000};
  if (h[0] != 0xFF || (h[1] & 0xE0) != 0xE0) return 0;
  const int version = (h[1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2
  const int layer = (h[1] >> 1) & 3;    // 1: Layer III
  const int bitrateIndex = h[2] >> 4;
  const int rateIndex = (h[2] >> 2) & 3;
  if ((version != 3 && version != 2) || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
    return 0;
  const bool one = version == 3;
  const int kbps = one ? kMpeg1[bitrateIndex] : kMpeg2[bitrateIndex];
  const int rate = kRates[rateIndex] / (one ? 1 : 2);
  const int padding = (h[2] >> 1) & 1;
  return static_cast<size_t>((one ? 144 : 72) * kbps * 1000 / rate + padding);
}

size_t Mp3FrameCursor::Next(std::span<const uint8_t> chunk) {
  size_t first = kNone;
  size_t pos = 0;
  const size_t n = chunk.size();
  while (pos < n) {
    if (lost_) {
      // Only a header that lies whole in this chunk is taken.
      for (; pos + 4 <= n; ++pos) {
        if (mp3FrameLength(&chunk[pos]) > 0) break;
      }
      if (pos + 4 > n) return first;
      lost_ = false;
    }
    if (skip_ > 0) {
      const size_t take = std::min(skip_, n - pos);
      skip_ -= take;
      pos += take;
      continue;
    }
    const bool startsHere = have_ == 0;
    const size_t start = pos;
    while (have_ < 4 && pos < n) head_[have_++] = chunk[pos++];
    if (have_ < 4) {
      if (startsHere && first == kNone) first = start;
      break;
    }
    have_ = 0;
    const size_t length = mp3FrameLength(head_);
    if (length == 0) {
      lost_ = true;
      // Look again from the byte after the false start (within this chunk).
      if (startsHere) pos = start + 1;
      continue;
    }
    if (startsHere && first == kNone) first = start;
    skip_ = length - 4;
  }
  return first;
}

bool Mp3Feed::Offer(std::span<const uint8_t> chunk, size_t firstFrame) {
  if (!Listening()) return true;
  {
    std::lock_guard lock(mu_);
    if (cancelled_ || !open_.load(std::memory_order_relaxed)) return true;
    if (resync_) {
      if (firstFrame == Mp3FrameCursor::kNone || firstFrame >= chunk.size()) return true;
      chunk = chunk.subspan(firstFrame);
      firstFrame = 0;
    }
    if (chunk.size() > buf_.size() - count_) {
      // The queue may end inside a frame: that part frame goes too, so
      // that what follows the gap comes after whole frames.
      int64_t lost = static_cast<int64_t>(chunk.size());
      if (!resync_ && tailStart_ != kNoStart) {
        const size_t whole = wholeUpTo(tailStart_);
        lost += static_cast<int64_t>(count_ - whole);
        count_ = whole;
      }
      tailStart_ = kNoStart;
      resync_ = true;
      dropped_.fetch_add(lost, std::memory_order_relaxed);
      return false;
    }
    resync_ = false;
    if (firstFrame != Mp3FrameCursor::kNone && firstFrame < chunk.size()) tailStart_ = count_ + firstFrame;
    size_t tail = (head_ + count_) % buf_.size();
    for (size_t left = chunk.size(), from = 0; left > 0;) {
      const size_t run = std::min(left, buf_.size() - tail);
      std::copy_n(chunk.begin() + static_cast<ptrdiff_t>(from), run, buf_.begin() + static_cast<ptrdiff_t>(tail));
      from += run;
      left -= run;
      tail = (tail + run) % buf_.size();
    }
    count_ += chunk.size();
  }
  cv_.notify_one();
  return true;
}

// Walks the frames queued from `from` (a frame start, counted from head_);
// where the last whole one ends.
size_t Mp3Feed::wholeUpTo(size_t from) const {
  size_t pos = from;
  while (pos < count_ && count_ - pos >= 4) {
    uint8_t header[4];
    for (size_t k = 0; k < 4; ++k) header[k] = buf_[(head_ + pos + k) % buf_.size()];
    const size_t length = mp3FrameLength(header);
    if (length == 0 || pos + length > count_) break;
    pos += length;
  }
  return std::min(pos, count_);
}

void Mp3Feed::Open() {
  std::lock_guard lock(mu_);
  head_ = count_ = 0;
  tailStart_ = kNoStart;
  resync_ = true;
  open_ = true;
}

void Mp3Feed::Close() {
  std::lock_guard lock(mu_);
  open_ = false;
}

bool Mp3Feed::Pop(std::vector<uint8_t>& out) {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return cancelled_ || count_ > 0; });
  if (cancelled_) return false;
  out.resize(count_);
  const size_t run = std::min(count_, buf_.size() - head_);
  std::copy_n(buf_.begin() + static_cast<ptrdiff_t>(head_), run, out.begin());
  std::copy_n(buf_.begin(), count_ - run, out.begin() + static_cast<ptrdiff_t>(run));
  head_ = (head_ + count_) % buf_.size();
  count_ = 0;
  tailStart_ = kNoStart;  // gone to the connection, whole or not
  return true;
}

void Mp3Feed::Cancel() {
  {
    std::lock_guard lock(mu_);
    cancelled_ = true;
    open_ = false;
  }
  cv_.notify_all();
}

}  // namespace zc
