#pragma once

// Helpers for the broadcasting and recording tests: programme blocks of a
// tone, an MP3 frame-header walker, and a loopback TCP server whose every
// connection runs a handler written in the test.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/sample.h"
#include "tests/support/connections.h"

namespace zc::test {

// Consecutive programme blocks of a sine, the same on both channels.
class ToneBlocks {
 public:
  explicit ToneBlocks(double hz, double amplitude = 12000) : hz_(hz), amp_(amplitude) {}
  const std::vector<int16_t>& Next() {
    block_.resize(kBlockSamples);
    for (int i = 0; i < kBlockFrames; ++i, ++n_) {
      const auto v =
          static_cast<int16_t>(amp_ * std::sin(2 * M_PI * hz_ * static_cast<double>(n_) / kSampleRate));
      block_[2 * i] = v;
      block_[2 * i + 1] = v;
    }
    return block_;
  }

 private:
  double hz_, amp_;
  int64_t n_ = 0;
  std::vector<int16_t> block_;
};

struct Mp3Frame {
  int mpeg = 0;  // 1 or 2
  int layer = 0;
  int kbps = 0;
  int rate = 0;
  int mode = 0;  // 0 stereo, 1 joint stereo, 2 dual, 3 mono
  size_t offset = 0;
  size_t length = 0;
};

// Every Layer III frame from the first byte on. nullopt when the bytes are
// anything but back-to-back frames (a tag, a stray byte, a cut frame).
inline std::optional<std::vector<Mp3Frame>> mp3Frames(const std::vector<uint8_t>& b) {
  static const int kM1[16] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0};
  static const int kM2[16] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0};
  std::vector<Mp3Frame> out;
  size_t pos = 0;
  while (pos < b.size()) {
    if (pos + 4 > b.size() || b[pos] != 0xFF || (b[pos + 1] & 0xE0) != 0xE0) return std::nullopt;
    const int ver = (b[pos + 1] >> 3) & 3;  // 3: MPEG-1, 2: MPEG-2
    const int layerBits = (b[pos + 1] >> 1) & 3;
    const int bri = b[pos + 2] >> 4;
    const int sri = (b[pos + 2] >> 2) & 3;
    const int pad = (b[pos + 2] >> 1) & 1;
    if ((ver != 3 && ver != 2) || layerBits != 1 || bri == 0 || bri == 15 || sri == 3) return std::nullopt;
    Mp3Frame f;
    f.mpeg = ver == 3 ? 1 : 2;
    f.layer = 3;
    f.kbps = ver == 3 ? kM1[bri] : kM2[bri];
    static const int kRates[3] = {44100, 48000, 32000};
    f.rate = kRates[sri] / (ver == 3 ? 1 : 2);
    f.mode = b[pos + 3] >> 6;
    f.offset = pos;
    f.length = static_cast<size_t>((ver == 3 ? 144 : 72) * f.kbps * 1000 / f.rate + pad);
    if (pos + f.length > b.size()) return std::nullopt;
    out.push_back(f);
    pos += f.length;
  }
  return out;
}

// A TCP server on a loopback port chosen by the kernel. Each accepted
// connection runs `handler(fd)` on its own thread; the fd is closed when the
// handler returns. The destructor shuts every connection and joins.
class FakeServer {
 public:
  using Handler = std::function<void(int fd)>;

  // port 0: the kernel chooses. rcvbuf > 0 shrinks the receive buffer of
  // accepted connections (a server that stops reading then stalls the
  // client quickly).
  explicit FakeServer(Handler handler, bool ipv6 = false, int port = 0, int rcvbuf = 0)
      : handler_(std::move(handler)) {
    listen_ = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (rcvbuf > 0) ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    if (ipv6) {
      sockaddr_in6 a{};
      a.sin6_family = AF_INET6;
      a.sin6_addr = in6addr_loopback;
      a.sin6_port = htons(static_cast<uint16_t>(port));
      ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    } else {
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(static_cast<uint16_t>(port));
      ok_ = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ok_ = ok_ && ::listen(listen_, 16) == 0;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&ss), &len);
    port_ = ntohs(ss.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port
                                           : reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
    if (ok_) acceptor_ = std::thread([this] { acceptLoop(); });
  }
  ~FakeServer() { Close(); }

  bool ok() const { return ok_; }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

  // Stops accepting and shuts every open connection (their handlers see end
  // of stream or errors), then joins all threads.
  void Close() {
    if (closed_.exchange(true)) return;
    ::shutdown(listen_, SHUT_RDWR);
    if (acceptor_.joinable()) acceptor_.join();
    ::close(listen_);
    conns_.closeAll();
  }

 private:
  void acceptLoop() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) {
        if (errno == EINTR) continue;
        return;
      }
      ++accepted_;
      if (closed_) {
        ::close(fd);
        return;
      }
      conns_.serve(fd, [this, fd] {
        handler_(fd);
        ::shutdown(fd, SHUT_RDWR);
      });
    }
  }

  Handler handler_;
  int listen_ = -1;
  int port_ = 0;
  bool ok_ = false;
  std::atomic<bool> closed_{false};
  std::atomic<int> accepted_{0};
  ConnectionThreads conns_;
  std::thread acceptor_;
};

// A loopback port that silently drops new connections, like a host whose
// packets vanish: a listener that never accepts, its backlog already full.
class Blackhole {
 public:
  Blackhole() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    ::listen(listen_, 0);
    socklen_t len = sizeof a;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::connect(filler_, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  }
  ~Blackhole() {
    ::close(filler_);
    ::close(listen_);
  }
  Blackhole(const Blackhole&) = delete;
  Blackhole& operator=(const Blackhole&) = delete;
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

// Reads from fd until `marker` has arrived (returns everything read, marker
// included), end of stream, or the time-out.
inline std::string readUntil(int fd, const std::string& marker,
                             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (got.find(marker) == std::string::npos) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char c;
    if (::recv(fd, &c, 1, 0) != 1) break;  // byte by byte: nothing past the marker is taken
    got += c;
  }
  return got;
}

// Reads whatever arrives until end of stream or the time-out.
inline std::string readFor(int fd, std::chrono::milliseconds timeout) {
  std::string got;
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  return got;
}

inline void sendText(int fd, const std::string& text) { ::send(fd, text.data(), text.size(), MSG_NOSIGNAL); }

// Polls `cond` every few milliseconds until it holds or the time-out passes.
template <class Cond>
bool waitUntil(Cond cond, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!cond()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

}  // namespace zc::test
