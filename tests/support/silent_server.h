#pragma once

// A unix socket that takes connections and never says a word: a sound
// server that hangs, or a running copy of the program that has not yet
// left. Connections pile up in its backlog; nothing is ever read.

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zc::test {

class SilentServer {
 public:
  explicit SilentServer(std::string socketPath) : path(std::move(socketPath)) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    listening = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::listen(fd, 16) == 0;
  }
  ~SilentServer() { close(); }
  SilentServer(const SilentServer&) = delete;
  SilentServer& operator=(const SilentServer&) = delete;

  bool ok() const { return listening; }
  // Stops listening and removes the socket, as a program that exits.
  void close() {
    if (fd < 0) return;
    ::close(fd);
    ::unlink(path.c_str());
    fd = -1;
  }

 private:
  std::string path;
  int fd = -1;
  bool listening = false;
};

}  // namespace zc::test
