#pragma once

// A small HTTP/1.1 server on a loopback port for the tests of the HTTP
// client, the cover look-ups and the updater; optionally over TLS with a
// certificate authority made by the test. One request per connection
// ("Connection: close"); every connection runs on its own thread; the
// destructor cuts stalled answers short and joins everything.

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/connections.h"

namespace zc::test {

struct HttpRequest {
  std::string method;
  std::string path;                            // without the query
  std::string query;                           // after '?', as sent
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;                            // as long as its Content-Length says
};

struct HttpReply {
  int status = 200;
  std::string reason = "OK";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  bool announceLength = true;          // false: no Content-Length, the body ends with the connection
  std::chrono::milliseconds stall{0};  // wait this long before answering
};

// A certificate authority and a server certificate for 127.0.0.1 and
// localhost signed by it, made in memory (EC P-256).
class TestAuthority {
 public:
  TestAuthority();
  ~TestAuthority();
  TestAuthority(const TestAuthority&) = delete;
  TestAuthority& operator=(const TestAuthority&) = delete;

  // Writes the authority's certificate as PEM (for the client's caFile).
  void writeCaFile(const std::string& path) const;
  SSL_CTX* serverContext() const { return ctx_; }

 private:
  EVP_PKEY* caKey_ = nullptr;
  X509* ca_ = nullptr;
  EVP_PKEY* key_ = nullptr;
  X509* cert_ = nullptr;
  SSL_CTX* ctx_ = nullptr;
};

class HttpServer {
 public:
  using Handler = std::function<HttpReply(const HttpRequest&)>;

  // tls: serve HTTPS with that authority's server certificate.
  explicit HttpServer(Handler handler, const TestAuthority* tls = nullptr);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  int port() const { return port_; }
  // "http://127.0.0.1:PORT" + path (https for TLS).
  std::string url(const std::string& path = "") const;
  // Every request received so far, in order.
  std::vector<HttpRequest> requests() const;
  // How many requests asked for this path.
  int hits(const std::string& path) const;

 private:
  void acceptLoop();
  void serve(int fd);

  Handler handler_;
  const TestAuthority* tls_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> closing_{false};
  mutable std::mutex mu_;
  std::condition_variable wake_;  // cuts stalls short when closing
  std::vector<HttpRequest> requests_;
  ConnectionThreads conns_;
  std::thread acceptor_;
};

}  // namespace zc::test
