/*
 * Accepts loopback connections on one thread and answers each on a thread of its own, over plain
 * TCP or TLS. A connection thread reads the head and body into a request, records it, asks the
 * handler for a reply, waits out any stall and writes the answer. The mutex guards the request
 * list and also pairs with the condition variable that ends stalls early. Shutting down depends on
 * order: raise the closing flag, wake the stalled threads, stop the acceptor, and only then end
 * the connections. The test authority must outlive a server that uses it, which keeps just a
 * pointer.
 */
#include "tests/support/httpserver.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/pem.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>

#include "tests/support/test_ca.h"

namespace zc::test {

namespace {

// Reads or writes over the plain socket or the TLS session.
struct Channel {
  int fd;
  SSL* ssl;
  // In both branches a result of 0 or less means end, error or timeout, so callers need a single
  // check.
  long read(char* buf, size_t n) {
    if (ssl != nullptr) return SSL_read(ssl, buf, static_cast<int>(n));
    return ::recv(fd, buf, n, 0);
  }
  bool writeAll(const std::string& data) {
    size_t off = 0;
    while (off < data.size()) {
      // 16384 is the most a TLS record carries. 40000 bytes go out as 16384, 16384 and 7232 when
      // each write is taken whole; a short write just moves off by what was sent.
      const size_t chunk = std::min<size_t>(data.size() - off, 16384);
      long w = ssl != nullptr ? SSL_write(ssl, data.data() + off, static_cast<int>(chunk))
                              : ::send(fd, data.data() + off, chunk, MSG_NOSIGNAL);
      if (w <= 0) return false;
      off += static_cast<size_t>(w);
    }
    return true;
  }
};

}  // namespace

TestAuthority::TestAuthority() {
  caKey_ = EVP_EC_gen("P-256");
  key_ = EVP_EC_gen("P-256");
  // The authority comes first, since the server certificate below is issued from ca_ and signed
  // with caKey_.
  ca_ = makeTestCertificate({"Zorzalcast test authority", "", -3600, 24 * 3600, true}, caKey_, nullptr, caKey_, 1);
  cert_ = makeTestCertificate({"127.0.0.1", "IP:127.0.0.1,DNS:localhost"}, key_, ca_, caKey_, 2);
  ctx_ = SSL_CTX_new(TLS_server_method());
  if (SSL_CTX_use_certificate(ctx_, cert_) != 1 || SSL_CTX_use_PrivateKey(ctx_, key_) != 1) {
    ADD_FAILURE() << "could not set up the test TLS context";
  }
}

// The context holds its own references to the certificate and key, so cert_ and key_ still have to
// be released here.
TestAuthority::~TestAuthority() {
  SSL_CTX_free(ctx_);
  X509_free(cert_);
  X509_free(ca_);
  EVP_PKEY_free(key_);
  EVP_PKEY_free(caKey_);
}

void TestAuthority::writeCaFile(const std::string& path) const {
  FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  PEM_write_X509(f, ca_);
  std::fclose(f);
}

HttpServer::HttpServer(Handler handler, const TestAuthority* tls) : handler_(std::move(handler)), tls_(tls) {
  // A client that stops reading mid-body (a body limit) must not kill the
  // test with SIGPIPE when TLS writes to the closed socket.
  std::signal(SIGPIPE, SIG_IGN);
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  ::setsockopt(listen_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // The port stays 0, so the kernel picks a free one; getsockname below reads back which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(listen_, 32) == 0;
  socklen_t len = sizeof a;
  ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  if (!ok) {
    ADD_FAILURE() << "the test HTTP server could not listen";
    return;
  }
  // Started last, when the socket and port are set. After a failed listen there is no thread,
  // hence the joinable() check in the destructor.
  acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpServer::~HttpServer() {
  {
    // Taking the lock keeps the flag from changing between a stalled thread's check of it and its
    // going to sleep, which would lose the wake-up.
    std::lock_guard lock(mu_);
    closing_ = true;
  }
  wake_.notify_all();
  ::shutdown(listen_, SHUT_RDWR);
  // shutdown on the listening socket makes the blocked accept return. The descriptor is closed
  // only after the join, so its number cannot be reused while the acceptor still holds it.
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_);
  conns_.closeAll();
}

std::string HttpServer::url(const std::string& path) const {
  return std::string(tls_ != nullptr ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<HttpRequest> HttpServer::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

int HttpServer::hits(const std::string& path) const {
  std::lock_guard lock(mu_);
  int n = 0;
  // Compares the path exactly, without the query: "/a?x=1" counts as a hit for "/a".
  for (const auto& r : requests_) n += r.path == path ? 1 : 0;
  return n;
}

void HttpServer::acceptLoop() {
  for (;;) {
    const int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (closing_) {
      ::close(fd);
      return;
    }
    conns_.serve(fd, [this, fd] { serve(fd); });
  }
}

// Shuts the connection down but leaves fd open: conns_ closes it after joining this thread, so the
// number stays valid for closeAll.
void HttpServer::serve(int fd) {
  timeval tv{5, 0};  // a client that never sends its request does not hold the test
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  SSL* ssl = nullptr;
  if (tls_ != nullptr) {
    ssl = SSL_new(tls_->serverContext());
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {  // e.g. a client that does not trust the certificate
      SSL_free(ssl);
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
  Channel ch{fd, ssl};
  std::string head;
  char buf[4096];
  // Ends at the blank line, at about 64 KiB, or when a read fails or times out; without the blank
  // line the connection is dropped with no answer and no record.
  while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
    const long n = ch.read(buf, sizeof buf);
    if (n <= 0) break;
    head.append(buf, static_cast<size_t>(n));
  }
  if (head.find("\r\n\r\n") != std::string::npos) {
    HttpRequest req;
    const size_t eol = head.find("\r\n");
    const std::string line = head.substr(0, eol);
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, which gives the method "GET", the
    // target "/a?x=1", the path "/a" and the query "x=1".
    const size_t sp1 = line.find(' ');
    const size_t sp2 = line.find(' ', sp1 + 1);
    req.method = line.substr(0, sp1);
    const std::string target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const size_t q = target.find('?');
    req.path = target.substr(0, q);
    if (q != std::string::npos) req.query = target.substr(q + 1);
    for (size_t pos = eol + 2; pos < head.size();) {
      const size_t end = head.find("\r\n", pos);
      // An empty line (end == pos) closes the headers.
      if (end == std::string::npos || end == pos) break;
      const std::string h = head.substr(pos, end - pos);
      const size_t colon = h.find(':');
      if (colon != std::string::npos) {
        std::string name = h.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        size_t v = colon + 1;
        while (v < h.size() && h[v] == ' ') ++v;
        // A header sent twice keeps its last value.
        req.headers[name] = h.substr(v);
      }
      pos = end + 2;
    }
    if (const auto length = req.headers.find("content-length"); length != req.headers.end()) {
      const size_t want = std::min<size_t>(std::stoul(length->second), 1 << 20);
      // Part of the body may have arrived with the head, so that comes first and only the rest is
      // read. The resize below drops anything past the length, which is capped at 1 MiB.
      req.body = head.substr(head.find("\r\n\r\n") + 4);
      while (req.body.size() < want) {
        const long n = ch.read(buf, sizeof buf);
        if (n <= 0) break;
        req.body.append(buf, static_cast<size_t>(n));
      }
      req.body.resize(std::min(req.body.size(), want));
    }
    {
      std::lock_guard lock(mu_);
      // Recorded before the handler and the stall, so a test can see a request whose answer is
      // still pending. The lock is released before the handler runs, which may therefore call
      // requests() or hits().
      requests_.push_back(req);
    }
    const HttpReply reply = handler_(req);
    bool go = true;
    if (reply.stall.count() > 0) {
      std::unique_lock lock(mu_);
      // wait_for returns the predicate's value: true when the server is closing, and then no
      // answer is written; false when the full stall has passed.
      go = !wake_.wait_for(lock, reply.stall, [this] { return closing_.load(); });
    }
    if (go) {
      std::string out = "HTTP/1.1 " + std::to_string(reply.status) + " " + reply.reason + "\r\n";
      for (const auto& [k, v] : reply.headers) out += k + ": " + v + "\r\n";
      if (reply.announceLength) out += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
      out += "Connection: close\r\n\r\n";
      out += reply.body;
      ch.writeAll(out);
    }
  }
  if (ssl != nullptr) {
    // Sends the TLS close notice before the socket goes down, so the client can tell a finished
    // answer from a cut one.
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
  ::shutdown(fd, SHUT_RDWR);
}

}  // namespace zc::test
