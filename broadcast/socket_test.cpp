/*
 * Checks how TcpConn connects, gives up and reads a stream to its end, against local servers and
 * addresses that never answer. Injected resolvers choose the addresses, so the made-up name and
 * its port 8000 never reach a real look-up. The time checks use wide bounds: they tell one stagger
 * or a stop from a full time-out without depending on exact scheduling.
 */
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

using test::Blackhole;

TEST(TcpConnect, ABlackholedFirstAddressDoesNotHideTheNextOne) {
  Blackhole dead;
  FakeServer alive([](int fd) { test::readFor(fd, 2000ms); });
  // Is the hole really one? A lone attempt on it must time out.
  ASSERT_FALSE(TcpConn::Connect("127.0.0.1", dead.port(), 300ms).ok());

  ConnectOptions options;
  // Both addresses are IPv4, so interleaving changes nothing and the dead one is tried first.
  options.resolve = [dead = dead.port(), live = alive.port()](const std::string&, int) {
    return Result<std::vector<SockAddr>>(std::vector<SockAddr>{loopback(dead), loopback(live)});
  };
  const auto t0 = std::chrono::steady_clock::now();
  auto conn = TcpConn::Connect("radio.example", 8000, 5000ms, options);
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  // One stagger (250 ms) behind the first attempt, not its whole time-out.
  EXPECT_GE(took, 200ms);
  // Waiting for the dead attempt to end would take the full 5 s.
  EXPECT_LT(took, 1500ms);
  EXPECT_TRUE(test::waitUntil([&] { return alive.accepted() == 1; }, 1000ms));
}

TEST(TcpConnect, ASlowNameServerIsBoundedByTheConnectTimeAndByAStop) {
  ConnectOptions options;
  // The look-up outlives the attempt and finishes alone later.
  options.resolve = [](const std::string&, int port) {
    // Sleeps past both upper bounds, so a caller that waited for it would fail the time checks.
    std::this_thread::sleep_for(3s);
    return Result<std::vector<SockAddr>>(std::vector<SockAddr>{loopback(port)});
  };
  NetFailure why = NetFailure::None;
  options.failure = &why;
  auto t0 = std::chrono::steady_clock::now();
  auto conn = TcpConn::Connect("radio.example", 8000, 500ms, options);
  auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, systemErrorText(ETIMEDOUT));
  EXPECT_EQ(why, NetFailure::TimedOut);
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 1500ms);

  StopFlag stop;
  // The same slow look-up, now with a 10 s limit, so only the stop at about 200 ms can end it
  // under 1.5 s.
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
  EXPECT_EQ(why, NetFailure::Stopped);
}

TEST(TcpConnect, EveryAddressRefusedIsTheLastError) {
  int port;
  {
    // The server is destroyed at the end of this scope, leaving a port number on which nothing
    // should listen.
    FakeServer gone([](int) {});
    port = gone.port();
  }
  NetFailure why = NetFailure::None;
  ConnectOptions options;
  options.failure = &why;
  // Listed twice, so the first refusal has to lead to the second address before Connect gives up.
  options.resolve = [port](const std::string&, int) {
    return Result<std::vector<SockAddr>>(std::vector<SockAddr>{loopback(port), loopback(port)});
  };
  auto conn = TcpConn::Connect("radio.example", 8000, 2000ms, options);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, systemErrorText(ECONNREFUSED));
  EXPECT_EQ(why, NetFailure::Refused);

  // A resolver's own error text comes through unchanged, and since it is not kNoSuchNameText the
  // reason stays Other.
  options.resolve = [](const std::string&, int) { return Result<std::vector<SockAddr>>(Fail("sin nombre")); };
  conn = TcpConn::Connect("radio.example", 8000, 2000ms, options);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "sin nombre");
  EXPECT_EQ(why, NetFailure::Other);

  options.resolve = [](const std::string&, int) { return Result<std::vector<SockAddr>>(Fail(kNoSuchNameText)); };
  conn = TcpConn::Connect("radio.example", 8000, 2000ms, options);
  EXPECT_EQ(why, NetFailure::NoSuchName);

  // A stopped connect is not a time-out, whatever the address does.
  Blackhole hole;
  StopFlag stop;
  // Fired before the call: the literal needs no wait for a look-up, so Connect's own loop has to
  // notice it.
  stop.Fire();
  options.resolve = {};
  options.stop = &stop;
  conn = TcpConn::Connect("127.0.0.1", hole.port(), 2000ms, options);
  EXPECT_EQ(why, NetFailure::Stopped);
}

// What is left of a reply: the bytes ReadLine had buffered, then the rest
// until the peer hangs up; a limit or a deadline ends it with what came.
TEST(TcpConn, ReadToEndTakesTheRestOfTheStream) {
  // The body is larger than the 4096-byte read buffer, so ReadToEnd has to join buffered bytes
  // with fresh ones.
  FakeServer server([](int fd) {
    test::sendText(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(10000, 'x') + "fin");
  });
  auto conn = TcpConn::Connect("127.0.0.1", server.port(), 1000ms);
  ASSERT_TRUE(conn.ok());
  conn->SetDeadline(SteadyClock::now() + 2s);
  EXPECT_EQ(conn->ReadLine().value(), "HTTP/1.0 200 OK\r");
  EXPECT_EQ(conn->ReadLine().value(), "\r");
  // Starts non-empty to show that the stream is appended and does not replace what was there.
  std::string rest = "<";
  ASSERT_TRUE(conn->ReadToEnd(rest, 1 << 20).ok());
  EXPECT_EQ(rest, "<" + std::string(10000, 'x') + "fin");

  FakeServer big([](int fd) { test::sendText(fd, std::string(5000, 'y')); });
  conn = TcpConn::Connect("127.0.0.1", big.port(), 1000ms);
  ASSERT_TRUE(conn.ok());
  conn->SetDeadline(SteadyClock::now() + 2s);
  std::string cut;
  // 5000 bytes against a limit of 1000: the error comes with exactly the first 1000 kept.
  EXPECT_FALSE(conn->ReadToEnd(cut, 1000).ok());
  EXPECT_EQ(cut, std::string(1000, 'y'));

  FakeServer slow([](int fd) {
    test::sendText(fd, "poco");
    test::readFor(fd, 2000ms);
  });
  conn = TcpConn::Connect("127.0.0.1", slow.port(), 1000ms);
  ASSERT_TRUE(conn.ok());
  // Runs out long before the 2 s given to the server's read, so the deadline and not a hang-up
  // ends the call.
  conn->SetDeadline(SteadyClock::now() + 200ms);
  std::string some;
  EXPECT_FALSE(conn->ReadToEnd(some, 1000).ok());
  EXPECT_EQ(conn->LastFailure(), NetFailure::TimedOut);
  EXPECT_EQ(some, "poco");
}

}  // namespace
}  // namespace zc
