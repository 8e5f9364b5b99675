#include "tests/support/icecast.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

namespace zc::test {

namespace {

// Binds 127.0.0.1:port (0: any); returns the bound port, or 0 when taken.
int bindLoopback(int port, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    fd = -1;
    return 0;
  }
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string httpGetBody(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
    char buf[4096];
    for (;;) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 2000) <= 0) break;
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      reply.append(buf, static_cast<size_t>(n));
    }
  }
  ::close(fd);
  if (!reply.starts_with("HTTP/1.0 200") && !reply.starts_with("HTTP/1.1 200")) return "";
  const size_t body = reply.find("\r\n\r\n");
  return body == std::string::npos ? "" : reply.substr(body + 4);
}

}  // namespace

// Below the kernel's ephemeral range (32768 and up here): a port the kernel
// hands out at random is the next outgoing connection's too, and a server
// killed and started again on it could find a client sitting there.
int freePortPair() {
  static std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(::getpid()));
  std::uniform_int_distribution<int> base(20000 / 2, 32700 / 2);
  for (int tries = 0; tries < 200; ++tries) {
    int fd1 = -1, fd2 = -1;
    const int p = 2 * base(pick);
    const bool pairFree = bindLoopback(p, fd1) != 0 && bindLoopback(p + 1, fd2) != 0;
    if (fd1 >= 0) ::close(fd1);
    if (fd2 >= 0) ::close(fd2);
    if (pairFree) return p;
  }
  return 0;
}

bool haveIcecast() { return haveTool("icecast2"); }

IcecastServer::IcecastServer(const IcecastOptions& options) {
  port_ = freePortPair();
  if (port_ == 0) ADD_FAILURE() << "no two neighbouring free ports";
  const std::string logDir = dir_.file("log");
  ::mkdir(logDir.c_str(), 0755);
  std::string security = "<chroot>0</chroot>";
  if (::geteuid() == 0) {
    // Icecast refuses to run as root; it drops to nobody, which must be able
    // to reach and write its log folder.
    ::chmod(dir_.path().c_str(), 0755);
    const passwd* nobody = ::getpwnam("nobody");
    const group* nogroup = ::getgrnam("nogroup");
    if (nobody != nullptr && nogroup != nullptr &&
        ::chown(logDir.c_str(), nobody->pw_uid, nogroup->gr_gid) != 0)
      ADD_FAILURE() << "chown of the log folder failed";
    security += "<changeowner><user>nobody</user><group>nogroup</group></changeowner>";
  }
  // Icecast reads its certificate after dropping to nobody: a copy it may read.
  std::string sslSocket, sslPath;
  if (!options.sslCertificate.empty()) {
    const auto pem = readFile(options.sslCertificate);
    writeFile(dir_.file("ssl.pem"), pem);
    ::chmod(dir_.file("ssl.pem").c_str(), 0644);
    sslPort_ = freePortPair();
    if (sslPort_ == 0 || sslPort_ == port_) ADD_FAILURE() << "no free port for TLS";
    sslSocket = "  <listen-socket><port>" + std::to_string(sslPort_) +
                "</port><bind-address>127.0.0.1</bind-address><ssl>1</ssl></listen-socket>\n";
    sslPath = "<ssl-certificate>" + dir_.file("ssl.pem") + "</ssl-certificate>";
  }
  const std::string config =
      "<icecast>\n"
      "  <location>pruebas</location><admin>pruebas@localhost</admin>\n"
      "  <limits><clients>20</clients><sources>" +
      std::to_string(options.sources) +
      "</sources><queue-size>524288</queue-size>"
      "<client-timeout>30</client-timeout><header-timeout>15</header-timeout>"
      "<source-timeout>10</source-timeout><burst-on-connect>1</burst-on-connect>"
      "<burst-size>65535</burst-size></limits>\n"
      "  <authentication><source-password>" +
      std::string(kSourcePassword) + "</source-password><relay-password>" + kSourcePassword +
      "</relay-password><admin-user>admin</admin-user><admin-password>" + kAdminPassword +
      "</admin-password></authentication>\n"
      "  <hostname>127.0.0.1</hostname>\n"
      "  <listen-socket><port>" +
      std::to_string(port_) +
      "</port><bind-address>127.0.0.1</bind-address><shoutcast-mount>/stream</shoutcast-mount></"
      "listen-socket>\n" +
      sslSocket + options.mounts +
      "  <fileserve>1</fileserve>\n"
      "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" +
      logDir +
      "</logdir><webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot>" +
      sslPath +
      "</paths>\n"
      "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
      "<logsize>10000</logsize></logging>\n"
      "  <security>" +
      security +
      "</security>\n"
      "</icecast>\n";
  config_ = config;
  writeFile(dir_.file("icecast.xml"), config);
  ::chmod(dir_.file("icecast.xml").c_str(), 0644);
}

// Tests on other processes pick their ports at the same time: between our
// check and Icecast's bind one of them may take ours. A server that has
// never run moves to free ports and tries again.
bool IcecastServer::movePorts() {
  const auto swap = [this](int from, int to) {
    for (const std::string tag : {"<port>", "<shoutcast-port>"}) {
      const std::string was = tag + std::to_string(from) + "<";
      for (size_t at = config_.find(was); at != std::string::npos; at = config_.find(was, at + 1))
        config_.replace(at, was.size(), tag + std::to_string(to) + "<");
    }
  };
  const int port = freePortPair();
  if (port == 0) return false;
  swap(port_, port);
  port_ = port;
  if (sslPort_ != 0) {
    const int ssl = freePortPair();
    if (ssl == 0 || ssl == port_) return false;
    swap(sslPort_, ssl);
    sslPort_ = ssl;
  }
  writeFile(dir_.file("icecast.xml"), config_);
  return true;
}

IcecastServer::~IcecastServer() { Kill(); }

bool IcecastServer::Start() {
  if (pid_ > 0) return true;
  for (int attempt = 0;; ++attempt) {
    std::string why;
    if (startOnce(attempt < 2 && !started_ ? nullptr : &why)) {
      started_ = true;
      return true;
    }
    if (!why.empty() || attempt >= 2) {
      ADD_FAILURE() << (why.empty() ? "icecast2 did not start" : why);
      return false;
    }
    if (!movePorts()) {
      ADD_FAILURE() << "no free ports for icecast2";
      return false;
    }
  }
}

// One start; `why` null: an early end is not reported (the caller moves
// and tries again); otherwise it receives what went wrong.
bool IcecastServer::startOnce(std::string* why) {
  const std::string config = dir_.file("icecast.xml");
  const std::string out = dir_.file("icecast.out");
  // Everything the child needs is prepared before fork: only exec-safe calls after it.
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, 1);
    ::dup2(outFd, 2);
    ::execlp("icecast2", "icecast2", "-c", config.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(outFd);
  if (pid < 0) {
    if (why) *why = "fork failed";
    return false;
  }
  pid_ = pid;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < deadline) {
    // A static file: the status pages go through XSLT, whose first runs in
    // Icecast 2.4.4 sometimes give incomplete output.
    if (!Get("/style.css").empty()) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      const auto said = readFile(out);
      if (why) *why = "icecast2 ended at start:\n" + std::string(said.begin(), said.end()) + ErrorLog();
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  Kill();
  if (why) *why = "icecast2 does not answer on port " + std::to_string(port_) + "\n" + ErrorLog();
  return false;
}

void IcecastServer::Kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

std::string IcecastServer::Get(const std::string& path) const { return httpGetBody(port_, path); }

std::string IcecastServer::ErrorLog() const {
  const auto bytes = readFile(dir_.file("log/error.log"));
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace zc::test
