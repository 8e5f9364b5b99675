// What a streaming server answers: the Icecast reply to SOURCE, the
// Shoutcast reply to the password line, the reply to the administration
// GET of a title update, and a status page read whole. A peer on the loopback interface plays the server:
// it reads the request, sends the input as its reply and hangs up, so the
// replies go through the real socket reader.
//
// The first input byte picks the exchange; the rest is the reply.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "broadcast/handshake.h"

namespace {

using namespace std::chrono_literals;

class Peer {
 public:
  Peer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&addr), len) != 0 || ::listen(listen_, 4) != 0 ||
        ::getsockname(listen_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      std::abort();
    port_ = ntohs(addr.sin_port);
    // Lives as long as the process: libFuzzer ends it with exit().
    std::thread([this] { serve(); }).detach();
  }

  int port() const { return port_; }

  // The reply for the next connection; `requestEnd` ends the request to read.
  void expect(std::string reply, std::string requestEnd) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
    requestEnd_ = std::move(requestEnd);
  }

  // Waits until the peer has finished the connection (the client closed).
  void waitServed(uint64_t count) {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return served_ >= count; });
  }

 private:
  void serve() {
    for (;;) {
      const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      std::string reply, end;
      {
        std::lock_guard lock(mu_);
        reply = reply_;
        end = requestEnd_;
      }
      std::string request;
      char buf[4096];
      while (request.find(end) == std::string::npos) {
        const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      for (size_t done = 0; done < reply.size();) {
        const ssize_t n = ::send(fd, reply.data() + done, reply.size() - done, MSG_NOSIGNAL);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      // Hang up for writing, then read until the client lets go, so that no
      // unread request turns the close into a reset that eats the reply.
      ::shutdown(fd, SHUT_WR);
      while (::recv(fd, buf, sizeof buf, 0) > 0) {
      }
      ::close(fd);
      std::lock_guard lock(mu_);
      ++served_;
      cv_.notify_all();
    }
  }

  int listen_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string reply_;
  std::string requestEnd_;
  uint64_t served_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Peer peer;
  static uint64_t connections = 0;
  if (size == 0) return 0;
  const int kind = data[0] % 4;
  std::string reply(reinterpret_cast<const char*>(data + 1), size - 1);

  zc::ServerConfig cfg;
  cfg.Host = "127.0.0.1";
  cfg.Password = "clave";
  const zc::DialTimes times{1000ms, 2000ms, 300ms};
  if (kind == 0) {
    cfg.Kind = "icecast";
    cfg.Port = peer.port();
    peer.expect(std::move(reply), "\r\n\r\n");
    (void)zc::dial(cfg, times);
  } else if (kind == 1) {
    cfg.Kind = "shoutcast";
    cfg.Port = peer.port() - 1;  // Shoutcast's source port is the listener's plus one
    peer.expect(std::move(reply), "\n");
    (void)zc::dial(cfg, times);
  } else if (kind == 3) {
    peer.expect(std::move(reply), "\r\n\r\n");
    (void)zc::httpFetch("127.0.0.1", peer.port(), "/status-json.xsl", {}, 2000ms, 4096);
  } else {
    peer.expect(std::move(reply), "\r\n\r\n");
    (void)zc::httpGet("127.0.0.1", peer.port(), "/admin/metadata?mode=updinfo", {{"Authorization", "Basic eDp5"}},
                      2000ms);
  }
  peer.waitServed(++connections);
  return 0;
}
