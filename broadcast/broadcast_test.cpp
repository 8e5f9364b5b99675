#include "broadcast/broadcast.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "broadcast/mp3_feed.h"
#include "broadcast/shared_encoder.h"
#include "encoder/mp3.h"
#include "tests/support/allocations.h"
#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;

// The encoder's output for `blocks` blocks of a tone, as one byte string.
std::vector<uint8_t> encodedTone(int bitrate, int blocks) {
  auto enc = newMP3Encoder(bitrate);
  EXPECT_TRUE(enc.ok());
  test::ToneBlocks tone(440);
  std::vector<uint8_t> all;
  for (int i = 0; i < blocks; ++i) {
    const auto bytes = enc.value()->Encode(tone.Next());
    all.insert(all.end(), bytes.begin(), bytes.end());
  }
  return all;
}

// Frames walked from the first byte; the count of whole frames, or -1 when
// a byte that should start a frame does not. A cut last frame is allowed:
// a stream stopped in the middle of one.
int wholeFrames(std::span<const uint8_t> b) {
  int frames = 0;
  size_t pos = 0;
  while (pos + 4 <= b.size()) {
    const size_t len = mp3FrameLength(&b[pos]);
    if (len == 0) return -1;
    if (pos + len > b.size()) break;
    pos += len;
    ++frames;
  }
  return frames;
}

TEST(Mp3FrameCursor, FindsEveryFrameStartWhateverTheCuts) {
  for (const int bitrate : {64, 128, 320}) {
    auto all = encodedTone(bitrate, 60);
    // The encoder's output may end inside a frame: keep the whole ones.
    const int whole = wholeFrames(all);
    ASSERT_GT(whole, 0) << bitrate;
    size_t kept = 0;
    for (int f = 0; f < whole; ++f) kept += mp3FrameLength(&all[kept]);
    all.resize(kept);
    const auto frames = test::mp3Frames(all);
    ASSERT_TRUE(frames.has_value()) << bitrate;
    // Cuts through headers, within frames and across several frames.
    for (const size_t cut : {size_t(1), size_t(3), size_t(7), size_t(250), size_t(1700)}) {
      Mp3FrameCursor cursor;
      for (size_t at = 0; at < all.size(); at += cut) {
        const size_t end = std::min(all.size(), at + cut);
        const auto it = std::find_if(frames->begin(), frames->end(),
                                     [&](const test::Mp3Frame& f) { return f.offset >= at && f.offset < end; });
        const size_t want = it == frames->end() ? Mp3FrameCursor::kNone : it->offset - at;
        ASSERT_EQ(cursor.Next(std::span(all).subspan(at, end - at)), want)
            << bitrate << " kbit/s, chunks of " << cut << ", at " << at;
      }
    }
  }
  // Garbage before the frames: the cursor finds the first real header.
  auto noisy = encodedTone(128, 10);
  noisy.insert(noisy.begin(), {0x12, 0xFF, 0x00, 0x34});
  Mp3FrameCursor cursor;
  EXPECT_EQ(cursor.Next(noisy), 4u);
}

// What a feed holds now (Pop waits when it is empty).
std::vector<uint8_t> drain(Mp3Feed& feed) {
  std::vector<uint8_t> out;
  if (feed.Size() > 0) feed.Pop(out);
  return out;
}

// A drop leaves no half frame queued: an encoder's chunk can end inside a
// frame, so what was queued is cut back to its last frame start before the
// feed takes up a later frame.
TEST(Mp3Feed, ADropLeavesNoHalfFrameBehind) {
  const auto all = encodedTone(128, 20);
  std::vector<size_t> starts;
  for (size_t pos = 0; pos + 4 <= all.size() && mp3FrameLength(&all[pos]) > 0; pos += mp3FrameLength(&all[pos]))
    starts.push_back(pos);
  ASSERT_GT(starts.size(), 6u);
  const auto at = [&](size_t i) { return starts[i]; };
  // Room for frame 0, most of frame 1 and a frame more.
  Mp3Feed feed(at(2) + 300);
  feed.Open();
  Mp3FrameCursor cursor;
  const auto offer = [&](size_t from, size_t to) {
    const auto chunk = std::span(all).subspan(from, to - from);
    return feed.Offer(chunk, cursor.Next(chunk));
  };
  EXPECT_TRUE(offer(0, at(1) + 200));              // frame 0 whole, frame 1 begun
  EXPECT_FALSE(offer(at(1) + 200, at(3) + 10));    // too much: dropped
  EXPECT_TRUE(offer(at(3) + 10, at(5)));           // taken up again at frame 4
  const auto kept = drain(feed);
  EXPECT_EQ(wholeFrames(kept), 2) << "frame 0, then frame 4: no part of frame 1 between them";
  EXPECT_EQ(kept.size(), (at(1) - at(0)) + (at(5) - at(4)));
  EXPECT_EQ(feed.Dropped(), static_cast<int64_t>(at(3) + 10 - at(1)));
}

TEST(SharedEncoder, EncodesOnceForEveryMemberAndAFullFeedDropsOnlyForItself) {
  auto made = SharedEncoder::New(128);
  ASSERT_TRUE(made.ok());
  auto& enc = *made.value();
  std::vector<std::shared_ptr<Mp3Feed>> feeds;
  for (int i = 0; i < 3; ++i) feeds.push_back(std::make_shared<Mp3Feed>(feedBytes(128)));
  auto small = std::make_shared<Mp3Feed>(20000);  // nobody reads it: it fills
  feeds.push_back(small);
  for (auto& f : feeds) {
    f->Open();
    enc.Join(f);
  }
  EXPECT_EQ(enc.Members(), 4);

  test::ToneBlocks tone(1000);
  const auto push = [&](int blocks) {
    // Fewer than the queue holds: none is dropped.
    const int64_t target = enc.Encoded() + blocks;
    for (int i = 0; i < blocks; ++i) enc.Push(tone.Next());
    ASSERT_TRUE(test::waitUntil([&] { return enc.Encoded() == target; }));
  };
  push(40);
  EXPECT_EQ(enc.Encoded(), 40) << "one encoding per block, not one per member";

  // A member joining now starts on a frame header.
  auto late = std::make_shared<Mp3Feed>(feedBytes(128));
  late->Open();
  enc.Join(late);
  push(40);
  made.value().reset();  // joins the thread: every offer is in

  const auto first = drain(*feeds[0]);
  EXPECT_EQ(first, drain(*feeds[1]));
  EXPECT_EQ(first, drain(*feeds[2]));
  EXPECT_GT(wholeFrames(first), 70) << "the whole programme, frames back to back";
  EXPECT_EQ(feeds[0]->Dropped(), 0);

  const auto full = drain(*small);
  EXPECT_GT(small->Dropped(), 0);
  EXPECT_LE(full.size(), 20000u);
  EXPECT_GT(wholeFrames(full), 0) << "what the full feed kept starts on a frame";

  const auto joined = drain(*late);
  EXPECT_GT(wholeFrames(joined), 30);
  EXPECT_TRUE(std::equal(joined.rbegin(), joined.rend(), first.rbegin()))
      << "the late member gets the tail of the same stream";
}

// A source-taking server that keeps what each connection sends after its
// handshake.
class SinkServer {
 public:
  SinkServer() : server_([this](int fd) { serve(fd); }) {}
  int port() const { return server_.port(); }
  std::vector<uint8_t> data() const {
    std::lock_guard lock(mu_);
    return {data_.begin(), data_.end()};
  }

 private:
  void serve(int fd) {
    if (!test::readUntil(fd, "\r\n\r\n").starts_with("SOURCE ")) return;
    test::sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    char buf[8192];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) {
      std::lock_guard lock(mu_);
      data_.append(buf, static_cast<size_t>(n));
    }
  }
  mutable std::mutex mu_;
  std::string data_;
  test::FakeServer server_;  // last: its threads use the above
};

// Eight outputs at four bitrates: two shared encoders (128 × 4, 64 × 2) and
// two outputs encoding alone. Every server gets whole frames from its first
// byte, whenever it joined, and Push allocates nothing.
TEST(Broadcast, EightOutputsShareEncodersByBitrateAndPushAllocatesNothing) {
  const int rates[kMaxOutputs] = {128, 64, 128, 320, 128, 64, 96, 128};
  std::vector<std::unique_ptr<SinkServer>> sinks;
  std::vector<OutputConfig> rest;
  ServerConfig first;
  for (int i = 0; i < kMaxOutputs; ++i) {
    sinks.push_back(std::make_unique<SinkServer>());
    ServerConfig cfg;
    cfg.Host = "127.0.0.1";
    cfg.Port = sinks.back()->port();
    cfg.Password = "pw";
    cfg.Bitrate = rates[i];
    if (i == 0)
      first = cfg;
    else
      rest.push_back({cfg, true});
  }
  Broadcast b;
  std::atomic<int> onAir{0};
  b.OnState = [&](int, const StreamEvent& e) { onAir += e.online ? 1 : 0; };
  b.SetOutputs(first, rest);
  ASSERT_EQ(b.Count(), kMaxOutputs);

  test::ToneBlocks tone(1000);
  long news = 0, mallocs = 0;
  const auto pushCounted = [&](int blocks) {
    for (int n = 0; n < blocks; ++n) {
      const auto& block = tone.Next();
      const long a = test::threadNews(), m = test::threadMallocs();
      b.Push(block);
      news += test::threadNews() - a;
      mallocs += test::threadMallocs() - m;
      std::this_thread::sleep_for(2ms);
    }
  };
  // Half the outputs first; the others join encoders already running.
  for (int i = 0; i < kMaxOutputs; i += 2) b.Start(i);
  ASSERT_TRUE(test::waitUntil([&] { return onAir == 4; }));
  pushCounted(60);
  for (int i = 1; i < kMaxOutputs; i += 2) b.Start(i);
  ASSERT_TRUE(test::waitUntil([&] { return onAir == 8; }));
  EXPECT_TRUE(b.AnyOnAir());
  EXPECT_EQ(b.SharedEncoders(), 2);
  pushCounted(120);
  EXPECT_EQ(news, 0);
  EXPECT_EQ(mallocs, 0);

  for (int i = 0; i < kMaxOutputs; ++i) {
    EXPECT_EQ(b.Status(i).Shared, rates[i] == 128 || rates[i] == 64) << i;
    EXPECT_EQ(b.Status(i).Text, "AL AIRE") << i;
  }
  ASSERT_TRUE(test::waitUntil([&] {
    for (int i = 0; i < kMaxOutputs; ++i)
      if (b.Status(i).Bytes == 0 || sinks[static_cast<size_t>(i)]->data().size() < size_t(b.Status(i).Bytes))
        return false;
    return true;
  }));
  b.StopAll();
  EXPECT_FALSE(b.AnyActive());
  EXPECT_EQ(b.SharedEncoders(), 0) << "an encoder ends with its last member";
  for (int i = 0; i < kMaxOutputs; ++i) {
    const auto got = sinks[static_cast<size_t>(i)]->data();
    EXPECT_GT(wholeFrames(got), 20) << "output " << i << " at " << rates[i] << " kbit/s";
    EXPECT_EQ(b.Status(i).Text, "Apagado");
  }
  EXPECT_EQ(outputName(first), "127.0.0.1:" + std::to_string(first.Port) + "/stream");
}

}  // namespace
}  // namespace zc
