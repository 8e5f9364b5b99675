#include "broadcast/socket.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

#include <cstring>
#include <thread>

#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

SockAddr loopback(int port) {
  SockAddr a;
  auto* in = reinterpret_cast<sockaddr_in*>(&a.addr);
  in->sin_family = AF_INET;
  in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  in->sin_port = htons(static_cast<uint16_t>(port));
  a.len = sizeof(sockaddr_in);
  return a;
}

// A loopback port that silently drops new connections, like a host whose
// packets vanish: a listener that never accepts, its backlog already full.
class Blackhole {
 public:
  Blackhole() {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const SockAddr a = loopback(0);
    ::bind(listen_, reinterpret_cast<const sockaddr*>(&a.addr), a.len);
    ::listen(listen_, 0);
    sockaddr_in bound{};
    socklen_t len = sizeof bound;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&bound), &len);
    port_ = ntohs(bound.sin_port);
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const SockAddr to = loopback(port_);
    ::connect(filler_, reinterpret_cast<const sockaddr*>(&to.addr), to.len);
  }
  ~Blackhole() {
    ::close(filler_);
    ::close(listen_);
  }
  int port() const { return port_; }

 private:
  int listen_ = -1;
  int filler_ = -1;
  int port_ = 0;
};

TEST(TcpConnect, ABlackholedFirstAddressDoesNotHideTheNextOne) {
  Blackhole dead;
  FakeServer alive([](int fd) { test::readFor(fd, 2000ms); });
  // Is the hole really one? A lone attempt on it must time out.
  ASSERT_FALSE(TcpConn::Connect("127.0.0.1", dead.port(), 300ms).ok());

  ConnectOptions options;
  options.resolve = [dead = dead.port(), live = alive.port()](const std::string&, int) {
    return Result<std::vector<SockAddr>>(std::vector<SockAddr>{loopback(dead), loopback(live)});
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto conn = TcpConn::Connect("radio.example", 8000, 5000ms, options);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  // One stagger (250 ms) behind the first attempt, not its whole time-out.
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(test::waitUntil([&] { return alive.accepted() == 1; }, 1000ms));
}

TEST(TcpConnect, ASlowNameServerIsBoundedByTheConnectTimeAndByAStop) {
  ConnectOptions options;
  // The look-up outlives the attempt and finishes alone later.
  options.resolve = [](const std::string&, int port) {
    std::this_thread::sleep_for(3s);
    return Result<std::vector<SockAddr>>(std::vector<SockAddr>{loopback(port)});
  };
  auto t0 = std::chrono::steady_clock::now();
  auto conn = TcpConn::Connect("radio.example", 8000, 500ms, options);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, systemErrorText(ETIMEDOUT));
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 1500ms);

  StopFlag stop;
  options.stop = &stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.Fire();
  });
  t0 = std::chrono::steady_clock::now();
  conn = TcpConn::Connect("radio.example", 8000, 10000ms, options);
  took = std::chrono::steady_clock::now() - t0;
  stopper.join();
  ASSERT_FALSE(conn.ok());
  EXPECT_LT(took, 1500ms);
}

TEST(TcpConnect, EveryAddressRefusedIsTheLastError) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }
  ConnectOptions options;
  options.resolve = [port](const std::string&, int) {
    return Result<std::vector<SockAddr>>(std::vector<SockAddr>{loopback(port), loopback(port)});
  };
  auto conn = TcpConn::Connect("radio.example", 8000, 2000ms, options);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, systemErrorText(ECONNREFUSED));
  options.resolve = [](const std::string&, int) { return Result<std::vector<SockAddr>>(Fail("sin nombre")); };
  conn = TcpConn::Connect("radio.example", 8000, 2000ms, options);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "sin nombre");
}

}  // namespace
}  // namespace zc
