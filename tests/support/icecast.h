#pragma once

// A real Icecast 2 server for end-to-end tests: its own configuration in a
// temporary folder, a free loopback port (its Shoutcast-compatible source
// port is the next one), started in the foreground and stopped by its PID.

#include <sys/types.h>

#include <string>

#include "tests/support/tempdir.h"

namespace zc::test {

// What a test changes in the server's configuration.
struct IcecastOptions {
  int sources = 4;     // <limits><sources>: how many sources it takes at once
  std::string mounts{};  // <mount> sections, as they go into the file
  // A certificate + key PEM: the server also listens with TLS (<ssl>1</ssl>)
  // on SslPort().
  std::string sslCertificate{};
};

class IcecastServer {
 public:
  static constexpr const char* kSourcePassword = "fuente-de-prueba";
  static constexpr const char* kAdminPassword = "admin-de-prueba";

  // Picks the ports and writes the configuration; Start() runs it.
  explicit IcecastServer(const IcecastOptions& options = {});
  ~IcecastServer();
  IcecastServer(const IcecastServer&) = delete;
  IcecastServer& operator=(const IcecastServer&) = delete;

  // Starts the server (again, on the same ports) and waits until it answers;
  // false, with a test failure naming the reason, when it does not.
  bool Start();
  // Kills the server at once (SIGKILL, like a crash) and reaps it.
  void Kill();
  bool Running() const { return pid_ > 0; }
  pid_t Pid() const { return pid_; }  // for SIGSTOP and SIGCONT

  int Port() const { return port_; }  // listeners, titles; Shoutcast sources on Port() + 1
  int SslPort() const { return sslPort_; }  // 0 without options.sslCertificate

  // The body of GET path on the listener port ("" on any failure).
  std::string Get(const std::string& path) const;
  // The server's error log, for failure messages.
  std::string ErrorLog() const;

 private:
  TempDir dir_;
  bool startOnce(std::string* why);
  bool movePorts();

  int port_ = 0;
  int sslPort_ = 0;
  std::string config_;
  bool started_ = false;  // once it ran, a restart keeps its ports
  pid_t pid_ = -1;
};

// Two neighbouring free loopback ports (a listener port and the
// Shoutcast-compatible one after it), outside the range the kernel gives
// outgoing connections; 0 when none was found.
int freePortPair();

// True when icecast2 can be used here; otherwise the current test fails (CI)
// or is skipped, and the caller returns.
bool haveIcecast();

}  // namespace zc::test
