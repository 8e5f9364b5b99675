/*
 * Turns a host and port into a connected non-blocking socket and moves bytes over it under
 * deadlines. A connect first gets the addresses, from a literal or from a look-up thread, then
 * races attempts on them and keeps the first that succeeds. Reads and writes try the system call
 * first and poll only when it would block, then try again. ReadLine and ReadToEnd share one
 * buffer, so bytes fetched past a line are handed out before the socket is read again.
 */
#include "broadcast/socket.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

namespace zc {

namespace {

constexpr size_t kReadBuffer = 4096;
// A line longer than this is no reply of a streaming server.
constexpr size_t kMaxLine = 64 * 1024;

// Milliseconds left until the deadline for poll(): -1 without a deadline,
// rounded up so that a wait never ends just before its deadline.
int pollTimeout(const std::optional<SteadyClock::time_point>& deadline) {
  // With 0.4 ms left this gives 1, where rounding down would give 0 and make the caller spin. The
  // cap of 1 << 30 ms, about 12 days, keeps the value within int; pollOne copes with waking early
  // by looking at the clock again.
  if (!deadline) return -1;
  const auto left = *deadline - SteadyClock::now();
  if (left <= SteadyClock::duration::zero()) return 0;
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
  return static_cast<int>(std::min<int64_t>(ms, 1 << 30));
}

// poll() on one descriptor until it is ready, the deadline passes
// (ETIMEDOUT) or the stop fires (ECANCELED).
int pollOne(int fd, short events, const std::optional<SteadyClock::time_point>& deadline,
            const StopFlag* stop) {
  for (;;) {
    if (stop != nullptr && stop->Fired()) return ECANCELED;
    pollfd p[2] = {{fd, events, 0}, {stop != nullptr ? stop->fd() : -1, POLLIN, 0}};
    const int n = ::poll(p, 2, pollTimeout(deadline));
    if (n > 0) {
      // The stop wins when both are ready. An error or hang-up on fd also counts as ready: the
      // caller's next system call then reports it.
      if (p[1].revents != 0) return ECANCELED;
      return 0;
    }
    if (n == 0) {
      // Zero can also mean that the capped time-out ran out, so the clock decides.
      if (deadline && SteadyClock::now() >= *deadline) return ETIMEDOUT;
      continue;
    }
    if (errno != EINTR) return errno;
  }
}

// Copies getaddrinfo's list, in its order, into values that need no freeing; `flags` lets the
// caller restrict host to a literal.
Result<std::vector<SockAddr>> resolveWith(const std::string& host, int port, int flags) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | flags;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) {
    if (gai == EAI_SYSTEM) return Fail(systemErrorText(errno));
    // This exact text is what resolveBefore compares to tell an unknown name from other failures.
    if (gai == EAI_NONAME || gai == EAI_NODATA) return Fail(kNoSuchNameText);
    return Fail(::gai_strerror(gai));
  }
  std::vector<SockAddr> out;
  for (addrinfo* a = list; a != nullptr; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    SockAddr sa;
    std::memcpy(&sa.addr, a->ai_addr, a->ai_addrlen);
    sa.len = a->ai_addrlen;
    out.push_back(sa);
  }
  ::freeaddrinfo(list);
  return out;
}

NetFailure failureOf(int err) {
  switch (err) {
    case ECONNREFUSED: return NetFailure::Refused;
    case ETIMEDOUT: return NetFailure::TimedOut;
    case ECANCELED: return NetFailure::Stopped;
    default: return NetFailure::Other;
  }
}

// The look-up of a name runs on a thread of its own that shares this record
// with the caller: a caller that stops waiting (its deadline, a stop) lets go
// of it, and the thread finishes alone whenever the name servers answer.
struct Lookup {
  Lookup() : done(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}
  std::mutex mu;
  std::optional<Result<std::vector<SockAddr>>> result;
  UniqueFd done;  // readable once `result` is set
};

// Runs the look-up so that the caller waits no later than the deadline or the stop. `why` means
// something only when this fails: Other unless the wait ended early or the name is unknown.
Result<std::vector<SockAddr>> resolveBefore(const std::string& host, int port, const ConnectOptions& options,
                                            SteadyClock::time_point deadline, NetFailure& why) {
  why = NetFailure::Other;
  // A host that is no literal fails here without a query and goes on to the thread; a resolver
  // passed in the options gets every host, literals included.
  if (!options.resolve) {
    // A literal address needs no name server, and no thread.
    if (auto numeric = resolveWith(host, port, AI_NUMERICHOST)) return numeric;
  }
  auto lookup = std::make_shared<Lookup>();
  if (!lookup->done.valid()) return Fail(systemErrorText(errno));
  Resolver resolve = options.resolve ? options.resolve : Resolver(systemResolve);
  try {
    // Everything is captured by value, since the detached thread may outlive this call and its
    // arguments; its share of the record also keeps the eventfd open for a late write.
    std::thread([lookup, resolve = std::move(resolve), host, port] {
      auto r = resolve(host, port);
      {
        // The result is stored before the eventfd is written, so whoever wakes on it finds
        // `result` set.
        std::lock_guard lock(lookup->mu);
        lookup->result = std::move(r);
      }
      const uint64_t one = 1;
      [[maybe_unused]] const auto n = ::write(lookup->done.get(), &one, sizeof one);
    }).detach();
  } catch (const std::system_error& e) {
    return Fail(systemErrorText(e.code().value()));
  }
  if (const int err = pollOne(lookup->done.get(), POLLIN, deadline, options.stop); err != 0) {
    why = failureOf(err);
    return Fail(systemErrorText(err));
  }
  std::lock_guard lock(lookup->mu);
  if (!*lookup->result && lookup->result->error().text == kNoSuchNameText) why = NetFailure::NoSuchName;
  return std::move(*lookup->result);
}

// Both families in turn, starting with the preferred one, so that a family
// that silently drops packets costs the other one stagger only.
std::vector<SockAddr> interleaveFamilies(const std::vector<SockAddr>& addrs) {
  if (addrs.empty()) return {};
  const auto first = addrs.front().addr.ss_family;
  std::vector<SockAddr> same, other, out;
  for (const auto& a : addrs) (a.addr.ss_family == first ? same : other).push_back(a);
  // Order within a family is kept: 6a 6b 6c 4a becomes 6a 4a 6b 6c.
  for (size_t i = 0; i < std::max(same.size(), other.size()); ++i) {
    if (i < same.size()) out.push_back(same[i]);
    if (i < other.size()) out.push_back(other[i]);
  }
  return out;
}

}  // namespace

StopFlag::StopFlag() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void StopFlag::Fire() {
  if (fired_.exchange(true)) return;
  const uint64_t one = 1;
  if (fd_.valid()) {
    [[maybe_unused]] const auto n = ::write(fd_.get(), &one, sizeof one);
  }
}

bool StopFlag::WaitFor(std::chrono::milliseconds d) const {
  const auto deadline = SteadyClock::now() + d;
  for (;;) {
    if (Fired()) return true;
    const auto left = deadline - SteadyClock::now();
    if (left <= SteadyClock::duration::zero()) return false;
    pollfd p{fd_.get(), POLLIN, 0};
    // Without a descriptor, look again every 50 ms.
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    ::poll(&p, 1, static_cast<int>(std::min<int64_t>(ms, fd_.valid() ? 1 << 30 : 50)));
  }
}

Result<std::vector<SockAddr>> systemResolve(const std::string& host, int port) {
  return resolveWith(host, port, 0);
}

// One deadline covers look-up and connecting: with a timeout of 5 s and a look-up of 2 s, 3 s are
// left for the attempts. The sockets stay in `pending` until one wins or the function returns, and
// UniqueFd closes the losers on either way out.
Result<TcpConn> TcpConn::Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                                 const ConnectOptions& options) {
  const auto deadline = SteadyClock::now() + timeout;
  auto fail = [&](NetFailure why, Error e) {
    if (options.failure != nullptr) *options.failure = why;
    return e;
  };
  NetFailure lookupFailure = NetFailure::None;
  auto resolved = resolveBefore(host, port, options, deadline, lookupFailure);
  if (!resolved) return fail(lookupFailure, resolved.error());
  const auto addrs = interleaveFamilies(resolved.value());

  std::vector<UniqueFd> pending;  // attempts in flight, oldest first
  size_t next = 0;
  auto nextStart = SteadyClock::now();
  int lastErr = EHOSTUNREACH;  // a name without addresses
  for (;;) {
    // The next attempt starts once the last one has had its stagger, or at
    // once when none is left in flight; the earlier ones go on meanwhile.
    while (next < addrs.size() && (pending.empty() || SteadyClock::now() >= nextStart)) {
      const SockAddr& a = addrs[next++];
      UniqueFd fd(::socket(a.addr.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
      if (!fd.valid()) {
        lastErr = errno;
        continue;
      }
      if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&a.addr), a.len) == 0)
        return TcpConn(std::move(fd));
      // EINPROGRESS is the normal start of a non-blocking connect. Any other error drops this
      // address, and the loop goes straight to the next one, as nextStart has not moved.
      if (errno != EINPROGRESS) {
        lastErr = errno;
        continue;
      }
      pending.push_back(std::move(fd));
      nextStart = SteadyClock::now() + options.stagger;
      break;
    }
    // Nothing in flight here means that the addresses have run out too, since the loop above keeps
    // going while `pending` is empty.
    if (pending.empty()) return fail(failureOf(lastErr), Fail(systemErrorText(lastErr)));
    if (options.stop != nullptr && options.stop->Fired())
      return fail(NetFailure::Stopped, Fail(systemErrorText(ECANCELED)));
    if (SteadyClock::now() >= deadline) return fail(NetFailure::TimedOut, Fail(systemErrorText(ETIMEDOUT)));

    std::vector<pollfd> fds;
    // Slot i here matches pending[i] and the stop comes last; the scan below relies on both.
    for (const auto& fd : pending) fds.push_back({fd.get(), POLLOUT, 0});
    fds.push_back({options.stop != nullptr ? options.stop->fd() : -1, POLLIN, 0});
    // Wakes for the next start only while addresses remain; after that a past nextStart would make
    // poll() return at once, over and over.
    const auto until = next < addrs.size() ? std::min(deadline, nextStart) : deadline;
    const int n = ::poll(fds.data(), fds.size(), pollTimeout(until));
    if (n < 0 && errno != EINTR) return fail(failureOf(errno), Fail(systemErrorText(errno)));
    if (n <= 0) continue;
    if (fds.back().revents != 0) return fail(NetFailure::Stopped, Fail(systemErrorText(ECANCELED)));
    // Backwards, so that an erase shifts only the slots already seen and the indices still match
    // `fds`.
    for (size_t i = pending.size(); i-- > 0;) {
      if (fds[i].revents == 0) continue;
      int soErr = 0;
      socklen_t len = sizeof soErr;
      if (::getsockopt(pending[i].get(), SOL_SOCKET, SO_ERROR, &soErr, &len) != 0) soErr = errno;
      if (soErr == 0) return TcpConn(std::move(pending[i]));  // the other attempts close here
      lastErr = soErr;
      pending.erase(pending.begin() + static_cast<ptrdiff_t>(i));
      nextStart = SteadyClock::now();  // a failure hands over at once
    }
  }
}

void TcpConn::SetSendBuffer(int bytes) {
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
}

int TcpConn::waitFor(short events, const std::optional<SteadyClock::time_point>& deadline) const {
  return pollOne(fd_.get(), events, deadline, stop_);
}

Error TcpConn::failed(int err) {
  lastFailure_ = failureOf(err);
  return Fail(systemErrorText(err));
}

ssize_t TcpConn::recvSome(char* buf, size_t n, short& wait) {
  if (ssl_) return tlsRecv(buf, n, wait);
  wait = POLLIN;
  return ::recv(fd_.get(), buf, n, 0);
}

ssize_t TcpConn::sendSome(const uint8_t* buf, size_t n, short& wait) {
  if (ssl_) return tlsSend(buf, n, wait);
  wait = POLLOUT;
  // MSG_NOSIGNAL: a peer that went away must give EPIPE, not kill the process.
  return ::send(fd_.get(), buf, n, MSG_NOSIGNAL);
}

Result<void> TcpConn::WriteAll(std::string_view bytes) {
  return WriteAll(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

// A send may take only part of the bytes, so `done` moves on by what was taken. The deadline and
// the stop come into play only when the socket cannot take more. On failure the caller is not told
// how much went out.
Result<void> TcpConn::WriteAll(std::span<const uint8_t> bytes) {
  if (!fd_.valid()) return failed(EBADF);
  size_t done = 0;
  while (done < bytes.size()) {
    short wait = POLLOUT;
    const ssize_t n = sendSome(bytes.data() + done, bytes.size() - done, wait);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (const int err = waitFor(wait, writeDeadline_); err != 0) return failed(err);
      continue;
    }
    return failed(n < 0 ? errno : EPIPE);
  }
  return {};
}

// Hands out a line from the buffer and refills it only when it holds no line feed. If one read
// brings "OK\r\nab", the call returns "OK\r" and leaves rpos_ at 4 and rlen_ at 6, so the next
// call begins with "ab".
Result<std::string> TcpConn::ReadLine() {
  if (!fd_.valid()) return failed(EBADF);
  if (rbuf_.empty()) rbuf_.resize(kReadBuffer);
  std::string line;
  for (;;) {
    // A server that trickles bytes never makes the reader wait, so look
    // for the stop on every round, not only in the wait.
    if (stop_ != nullptr && stop_->Fired()) return failed(ECANCELED);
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
      // Checked after each buffer without a line feed, so a peer that never sends one cannot make
      // the line grow without end.
      if (line.size() > kMaxLine) return failed(EMSGSIZE);
    }
    short wait = POLLIN;
    const ssize_t n = recvSome(rbuf_.data(), rbuf_.size(), wait);
    if (n > 0) {
      rpos_ = 0;
      rlen_ = static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {
      lastFailure_ = NetFailure::Closed;
      return Fail("el servidor cerró la conexión");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int err = waitFor(wait, readDeadline_); err != 0) return failed(err);
      continue;
    }
    return failed(errno);
  }
}

Result<void> TcpConn::ReadToEnd(std::string& out, size_t limit) {
  if (!fd_.valid()) return failed(EBADF);
  // The inner min keeps the subtraction from wrapping when `out` already holds more than `limit`.
  // With 1 byte in `out`, a limit of 1000 and 4000 buffered, 999 are taken and the rest stay
  // buffered.
  const size_t buffered = std::min(rlen_ - rpos_, limit - std::min(limit, out.size()));
  if (buffered > 0) out.append(rbuf_.data() + rpos_, buffered);
  rpos_ += buffered;
  char chunk[16384];
  for (;;) {
    // Tested before the read, so a stream of exactly `limit` bytes also fails: its end has not
    // been seen yet.
    if (out.size() >= limit) return failed(EMSGSIZE);
    if (stop_ != nullptr && stop_->Fired()) return failed(ECANCELED);
    short wait = POLLIN;
    const ssize_t n = recvSome(chunk, std::min(sizeof chunk, limit - out.size()), wait);
    if (n > 0) {
      out.append(chunk, static_cast<size_t>(n));
      continue;
    }
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (const int err = waitFor(wait, readDeadline_); err != 0) return failed(err);
      continue;
    }
    return failed(errno);
  }
}

}  // namespace zc
