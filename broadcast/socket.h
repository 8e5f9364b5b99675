#pragma once

// A small TCP client over POSIX sockets: connect with a time-out, and reads
// and writes that give up at a deadline. IPv4 and IPv6. Sockets stay in
// non-blocking mode; every wait is a poll(), so a dead peer never holds a
// thread longer than its deadline, and a StopFlag ends a wait at once.

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/fd.h"
#include "common/result.h"
#include "common/syserror.h"

struct ssl_st;  // OpenSSL's SSL, kept out of this header

namespace zc {

using SteadyClock = std::chrono::steady_clock;

// A one-shot stop that poll() can wait on: fired once, from any thread;
// every wait that watches it ends at once (with ECANCELED).
class StopFlag {
 public:
  StopFlag();
  StopFlag(const StopFlag&) = delete;
  StopFlag& operator=(const StopFlag&) = delete;

  void Fire();
  bool Fired() const { return fired_.load(); }
  // True when fired within `d`.
  bool WaitFor(std::chrono::milliseconds d) const;
  // Readable once fired; -1 when the system had no descriptor to spare
  // (waits then notice the stop only at their deadline).
  int fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
  std::atomic<bool> fired_{false};
};

// Why a connection or a read failed, for the texts that tell the presenter
// what happened; the error's text still carries the system's words.
enum class NetFailure {
  None,
  NoSuchName,  // the name servers know no such host
  Refused,     // nothing listens on that port (ECONNREFUSED)
  TimedOut,    // the deadline passed (the look-up, the connect or a read)
  Closed,      // the peer ended the stream
  Stopped,     // the StopFlag fired
  Other,
};

// The error text of a look-up that found no such name. A Resolver reports
// that case with this text, so that Connect can tell it from the others.
inline constexpr const char* kNoSuchNameText = "ese nombre no existe";

// Starts the `detail` of a TLS error: those words are OpenSSL's, not the
// server's (withServerWords shows them as such).
inline constexpr const char* kTlsWordsPrefix = "OpenSSL: ";

// One address of a host, ready for connect().
struct SockAddr {
  sockaddr_storage addr{};
  socklen_t len = 0;
};

// Host name (or literal) and port → its addresses, most preferred first.
using Resolver = std::function<Result<std::vector<SockAddr>>(const std::string& host, int port)>;

// The system's resolver (getaddrinfo); may block for as long as the name
// servers take.
Result<std::vector<SockAddr>> systemResolve(const std::string& host, int port);

struct ConnectOptions {
  const StopFlag* stop = nullptr;  // fired: give up at once
  Resolver resolve;                // empty: systemResolve; tests put slow or odd name servers here
  // Addresses are tried the way browsers do (Happy Eyeballs): the next one
  // starts when the last has had this long, or failed, while the earlier
  // ones keep trying; the first to connect wins.
  std::chrono::milliseconds stagger{250};
  // When set, receives why Connect failed (untouched on success).
  NetFailure* failure = nullptr;
};

// What StartTls checks the server against.
struct TlsOptions {
  // The name or address as the presenter typed it (no brackets): the
  // certificate must name it; a name also travels as SNI.
  std::string host;
  // A PEM file of one or more authorities trusted beside the system's (a
  // station's own authority, or a self-signed server certificate); empty:
  // the system's authorities only.
  std::string caFile;
  // The handshake's own limit, within the connection's deadline. A plain
  // Icecast port answers nothing to a ClientHello until its 15 s header
  // time-out, so waiting for the server would only delay the explanation.
  std::chrono::milliseconds timeout{5000};
};

// One TCP connection, plain or TLS. Used by one thread at a time.
class TcpConn {
 public:
  TcpConn() = default;
  TcpConn(TcpConn&&) noexcept = default;
  TcpConn& operator=(TcpConn&&) noexcept = default;

  // Resolves host (a name or an IPv4/IPv6 literal, without brackets) and
  // connects to one of its addresses; `timeout` covers both, so a slow name
  // server cannot hold the caller longer (the look-up then finishes alone on
  // a thread of its own). The error is the system's text for the last
  // failure.
  static Result<TcpConn> Connect(const std::string& host, int port, std::chrono::milliseconds timeout,
                                 const ConnectOptions& options = {});

  // Reads and writes also end (with ECANCELED) once `stop` fires; none to
  // stop watching. The flag must outlive the watch.
  void Watch(const StopFlag* stop) { stop_ = stop; }

  // Deadlines are absolute; none means wait for ever.
  void SetDeadline(std::optional<SteadyClock::time_point> t) {
    readDeadline_ = t;
    writeDeadline_ = t;
  }
  void SetReadDeadline(std::optional<SteadyClock::time_point> t) { readDeadline_ = t; }
  void SetWriteDeadline(std::optional<SteadyClock::time_point> t) { writeDeadline_ = t; }

  // Writes every byte or fails with the system's text (a missed deadline is
  // reported as the system's time-out text).
  Result<void> WriteAll(std::string_view bytes);
  Result<void> WriteAll(std::span<const uint8_t> bytes);

  // The next line up to its line feed (which is removed; a carriage return
  // before it stays). Lines are read through a 4096-byte buffer; bytes after
  // the line stay buffered for the next call. Fails on end of stream before a
  // line feed, on the read deadline and on any socket error.
  Result<std::string> ReadLine();

  // Appends what is left of the stream to `out` (bytes already buffered by
  // ReadLine first) until the peer ends it: then it succeeds. Stops with
  // an error once `out` holds `limit` bytes, at the read deadline or on
  // any socket error; what arrived stays in `out`.
  Result<void> ReadToEnd(std::string& out, size_t limit);

  // Client TLS handshake on the connected socket (TLS 1.2 or later, the
  // certificate verified against the system's authorities plus
  // options.caFile, and the host name or address checked); from then on the
  // reads and writes are encrypted. Waits under the connection's deadline
  // and options.timeout, whichever ends first, and the watched StopFlag.
  // Errors are the presenter's sentences, one per cause (no TLS on that port,
  // another name, expired, unknown authority, unreadable authority file…),
  // with OpenSSL's words in `detail` (prefixed kTlsWordsPrefix). A failed
  // handshake closes the connection: never a fall-back to plain.
  Result<void> StartTls(const TlsOptions& options);
  bool Encrypted() const { return ssl_ != nullptr; }
  // The negotiated version ("TLSv1.3"); "" on a plain connection.
  std::string TlsVersion() const;

  // Why the last failed read or write failed.
  NetFailure LastFailure() const { return lastFailure_; }

  // Caps the kernel's send buffer (which otherwise grows to megabytes).
  void SetSendBuffer(int bytes);

  void Close() {
    ssl_.reset();
    fd_.reset();
  }
  bool IsOpen() const { return fd_.valid(); }
  int fd() const { return fd_.get(); }

 private:
  explicit TcpConn(UniqueFd fd) : fd_(std::move(fd)) {}
  // Waits for `events` until the deadline; 0 when ready, else an errno.
  int waitFor(short events, const std::optional<SteadyClock::time_point>& deadline) const;
  // Records why and returns the error for a failed read or write.
  Error failed(int err);
  // One recv()/send(), or SSL_read/SSL_write once encrypted: the bytes
  // moved, 0 at the end of the stream (reads), or -1 with errno set; on
  // EAGAIN, `wait` holds the poll() events to wait for (TLS may need to
  // write in order to read, and the other way round).
  ssize_t recvSome(char* buf, size_t n, short& wait);
  ssize_t sendSome(const uint8_t* buf, size_t n, short& wait);
  // StartTls's work, the connection left as it is on failure.
  Result<void> handshake(const TlsOptions& options);
  // The same over the TLS session (tls.cpp).
  ssize_t tlsRecv(char* buf, size_t n, short& wait);
  ssize_t tlsSend(const uint8_t* buf, size_t n, short& wait);

  struct SslFree {
    void operator()(ssl_st* ssl) const;
  };

  UniqueFd fd_;
  std::unique_ptr<ssl_st, SslFree> ssl_;  // set once StartTls succeeded
  std::optional<SteadyClock::time_point> readDeadline_;
  std::optional<SteadyClock::time_point> writeDeadline_;
  const StopFlag* stop_ = nullptr;
  std::vector<char> rbuf_;  // 4096 bytes once the first line is read
  size_t rpos_ = 0;
  size_t rlen_ = 0;
  NetFailure lastFailure_ = NetFailure::None;
};

}  // namespace zc
