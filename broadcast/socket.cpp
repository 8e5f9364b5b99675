#include "broadcast/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <type_traits>

namespace zc {

namespace {

constexpr size_t kReadBuffer = 4096;
// A line longer than this is no reply of a streaming server.
constexpr size_t kMaxLine = 64 * 1024;

// Milliseconds left until the deadline for poll(): -1 without a deadline,
// rounded up so that a wait never ends just before its deadline.
int pollTimeout(const std::optional<SteadyClock::time_point>& deadline) {
  if (!deadline) return -1;
  const auto left = *deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// poll() on one descriptor until it is ready or the deadline passes.
int pollOne(int fd, short events, const std::optional<SteadyClock::time_point>& deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, pollTimeout(deadline));
    if (n > 0) return 0;
    if (n == 0) {
      if (deadline && SteadyClock::now() >= *deadline) return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace

Result<TcpConn> TcpConn::Connect(const std::string& host, int port, std::chrono::milliseconds timeout) {
  const auto deadline = SteadyClock::now() + timeout;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    if (gai == EAI_SYSTEM) return Fail(systemErrorText(errno));
    return Fail(::gai_strerror(gai));
  }
  int lastErr = ECONNREFUSED;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd.valid()) {
      lastErr = errno;
      continue;
    }
    if (::connect(fd.get(), a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        lastErr = errno;
        continue;
      }
      if (const int err = pollOne(fd.get(), POLLOUT, deadline); err != 0) {
        lastErr = err;
        if (err == ETIMEDOUT) break;
        continue;
      }
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
      if (soErr != 0) {
        lastErr = soErr;
        continue;
      }
    }
    ::freeaddrinfo(list);
    return TcpConn(std::move(fd));
  }
  ::freeaddrinfo(list);
  return Fail(systemErrorText(lastErr));
}

void TcpConn::SetSendBuffer(int bytes) {
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int TcpConn::waitFor(short events, const std::optional<SteadyClock::time_point>& deadline) const {
  return pollOne(fd_.get(), events, deadline);
}

Result<void> TcpConn::WriteAll(std::string_view bytes) {
  return WriteAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

Result<void> TcpConn::WriteAll(std::span<const uint8_t> bytes) {
  if (!fd_.valid()) return Fail(systemErrorText(EBADF));
  size_t done = 0;
  while (done < bytes.size()) {
    // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill the process.
    const ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int err = waitFor(POLLOUT, writeDeadline_); err != 0) return Fail(systemErrorText(err));
      continue;
    }
    return Fail(systemErrorText(n < 0 ? errno : EPIPE));
  }
  return {};
}

Result<std::string> TcpConn::ReadLine() {
  if (!fd_.valid()) return Fail(systemErrorText(EBADF));
  if (rbuf_.empty()) rbuf_.resize(kReadBuffer);
  std::string line;
  for (;;) {
    if (rpos_ < rlen_) {
      const char* begin = rbuf_.data() + rpos_;
      const char* end = rbuf_.data() + rlen_;
      const char* lf = std::find(begin, end, '\n');
      if (lf != end) {
        line.append(begin, lf);
        rpos_ += static_cast<size_t>(lf - begin) + 1;
        return line;
      }
      line.append(begin, end);
      rpos_ = rlen_ = 0;
      if (line.size() > kMaxLine) return Fail(systemErrorText(EMSGSIZE));
    }
    const ssize_t n = ::recv(fd_.get(), rbuf_.data(), rbuf_.size(), 0);
    if (n > 0) {
      rpos_ = 0;
      rlen_ = static_cast<size_t>(n);
      continue;
    }
    if (n == 0) return Fail("el servidor cerró la conexión");
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int err = waitFor(POLLIN, readDeadline_); err != 0) return Fail(systemErrorText(err));
      continue;
    }
    return Fail(systemErrorText(errno));
  }
}

}  // namespace zc
