#pragma once

// The open connections of a loopback test server, each served on a thread of
// its own, and their orderly end.

#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace zc::test {

class ConnectionThreads {
 public:
  ConnectionThreads() = default;
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;
  ~ConnectionThreads() { closeAll(); }

  // Runs serve on a thread of its own for the connection fd, which is closed
  // after closeAll. Once closeAll has begun, fd is closed at once instead
  // and the answer is false.
  bool serve(int fd, std::function<void()> serve) {
    std::lock_guard lock(mu_);
    if (closed_) {
      ::close(fd);
      return false;
    }
    conns_.push_back({fd, std::thread(std::move(serve))});
    return true;
  }

  // Shuts every open connection (their handlers see end of stream or
  // errors), joins the threads and closes the sockets. Idempotent.
  void closeAll() {
    std::list<Conn> conns;
    {
      std::lock_guard lock(mu_);
      closed_ = true;
      for (auto& c : conns_) ::shutdown(c.fd, SHUT_RDWR);
      conns.swap(conns_);
    }
    for (auto& c : conns) {
      c.thread.join();
      ::close(c.fd);
    }
  }

 private:
  struct Conn {
    int fd;
    std::thread thread;
  };
  std::mutex mu_;
  bool closed_ = false;
  std::list<Conn> conns_;
};

}  // namespace zc::test
