#include "broadcast/handshake.h"

#include <gtest/gtest.h>

#include <future>

#include "tests/support/stream_helpers.h"
#include "common/formenc.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;
using test::readUntil;
using test::sendText;

TEST(Handshake, CleanHostAndNormMount) {
  const std::pair<const char*, const char*> hosts[] = {
      {"  http://radio.example.org/status?x=1 ", "radio.example.org"},
      {"https://radio.example.org", "radio.example.org"},
      {"http://https://a", "a"},  // both prefixes, in that order
      {"HTTP://Radio", "HTTP:"},  // only the lower-case schemes are removed
      {"user@host:8000/x", "user@host:8000"},
      {"::1", "::1"},
      {"   ", ""},
  };
  for (const auto& [in, out] : hosts) EXPECT_EQ(cleanHost(in), out) << in;
  const std::pair<const char*, const char*> mounts[] = {
      {"", "/stream"}, {"  ", "/stream"}, {"live", "/live"}, {" /live ", "/live"}, {"/a/b", "/a/b"}};
  for (const auto& [in, out] : mounts) EXPECT_EQ(normMount(in), out) << in;
  EXPECT_EQ(hostPort("::1", 8000), "[::1]:8000");
  EXPECT_EQ(hostPort("radio", 8000), "radio:8000");
}

TEST(Handshake, FormEncodingOfQueries) {
  EXPECT_EQ(formEncode("Azúcar & Canción ñ/~-_."), "Az%C3%BAcar+%26+Canci%C3%B3n+%C3%B1%2F~-_.");
  EXPECT_EQ(encodeQuery({{"song", "a b"}, {"mode", "updinfo"}, {"charset", "UTF-8"}, {"mount", "/stream"}}),
            "charset=UTF-8&mode=updinfo&mount=%2Fstream&song=a+b");
}

ServerConfig local(int port) {
  ServerConfig cfg;
  cfg.Host = " http://127.0.0.1/admin ";
  cfg.Port = port;
  cfg.Mount = "";
  cfg.User = "";
  cfg.Password = "s3cr3t pw";
  cfg.Name = "";
  cfg.Genre = "Rock";
  cfg.Bitrate = 100;
  return cfg;
}

// A fake Icecast that records the request and answers with `reply`, then
// keeps the connection open until the client closes it.
struct FakeIcecast {
  explicit FakeIcecast(std::string reply)
      : server([this, reply](int fd) {
          request.set_value(readUntil(fd, "\r\n\r\n"));
          sendText(fd, reply);
          test::readFor(fd, 3000ms);
        }) {}
  std::promise<std::string> request;
  FakeServer server;
};

TEST(Handshake, IcecastSourceRequestIsExact) {
  FakeIcecast fake("HTTP/1.0 200 OK\r\nServer: fake\r\n\r\n");
  auto cfg = local(fake.server.port());
  auto conn = dial(cfg);
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  // "source:s3cr3t pw": the empty user name sends the default one.
  EXPECT_EQ(fake.request.get_future().get(),
            "SOURCE /stream HTTP/1.0\r\n"
            "Authorization: Basic c291cmNlOnMzY3IzdCBwdw==\r\n"
            "User-Agent: Zorzalcast/1.3.9\r\n"
            "Content-Type: audio/mpeg\r\n"
            "ice-name: Zorzalcast\r\n"
            "ice-genre: Rock\r\n"
            "ice-public: 0\r\n"
            "ice-bitrate: 128\r\n"
            "ice-audio-info: ice-samplerate=44100;ice-bitrate=128;ice-channels=2\r\n"
            "\r\n");
  // The connection comes back ready for data, without deadlines.
  EXPECT_TRUE(conn->WriteAll(std::string(100000, 'x')).ok());
}

TEST(Handshake, IcecastAnnouncesTheHalfRateAndTheGivenNames) {
  FakeIcecast fake("HTTP/1.0 200 OK\r\n\r\n");
  auto cfg = local(fake.server.port());
  cfg.Bitrate = 64;
  cfg.User = "dj";
  cfg.Password = "pw";
  cfg.Name = "Radio Zorzal";
  cfg.Mount = " live ";
  ASSERT_TRUE(dial(cfg).ok());
  const std::string req = fake.request.get_future().get();
  EXPECT_TRUE(req.starts_with("SOURCE /live HTTP/1.0\r\nAuthorization: Basic ZGo6cHc=\r\n")) << req;
  EXPECT_NE(req.find("\r\nice-name: Radio Zorzal\r\n"), std::string::npos);
  EXPECT_NE(
      req.find(
          "\r\nice-bitrate: 64\r\nice-audio-info: ice-samplerate=22050;ice-bitrate=64;ice-channels=2\r\n"),
      std::string::npos);
}

TEST(Handshake, IcecastStatusLines) {
  const std::pair<const char*, const char*> cases[] = {
      {"HTTP/1.0 401 Authentication Required\r\n\r\nYou need to authenticate\r\n",
       "usuario o contraseña incorrectos"},
      {"ICY 401 Unauthorized\r\n", "usuario o contraseña incorrectos"},
      {"HTTP/1.1 403 Forbidden\r\n\r\nMountpoint in use", "punto de montaje ocupado o no permitido"},
      {"HTTP/1.0 500 Internal Server Error \r\n\r\n",
       "respuesta del servidor: HTTP/1.0 500 Internal Server Error"},
      {"  NOPE \r\n", "respuesta del servidor: NOPE"},
      {"\r\n", "respuesta del servidor: "},
      {"HTTP/1.0 200", "el servidor no respondió"},  // no line feed before the server closes
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply);
    FakeServer server([reply = std::string(reply)](int fd) {
      readUntil(fd, "\r\n\r\n");
      sendText(fd, reply);
    });
    auto conn = dial(local(server.port()));
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text, error);
    EXPECT_EQ(conn.error().text.find("s3cr3t"), std::string::npos);
  }
}

TEST(Handshake, IcecastOkWithoutHeadersSucceedsAfterTheDrainTime) {
  FakeIcecast fake("HTTP/1.0 200 OK\r\n");
  const auto t0 = std::chrono::steady_clock::now();
  auto conn = dial(local(fake.server.port()));
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  EXPECT_GE(took, 290ms);
  EXPECT_LT(took, 2s);
}

// A server that says 200 and then trickles header lines, each in time for
// the per-line wait, must not hold the handshake past its deadline.
TEST(Handshake, TrickledHeadersEndAtTheHandshakeDeadline) {
  FakeServer trickle([](int fd) {
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0 200 OK\r\n");
    for (int i = 0; i < 50; ++i) {
      sendText(fd, "X-Relleno: " + std::to_string(i) + "\r\n");
      if (!test::readFor(fd, 200ms).empty()) break;  // data: the client is done with the headers
    }
  });
  DialTimes quick;
  quick.handshake = 1000ms;
  const auto t0 = std::chrono::steady_clock::now();
  auto conn = dial(local(trickle.port()), quick);
  const auto took = std::chrono::steady_clock::now() - t0;
  // The server did accept: at the deadline the drain ends, as silence would.
  EXPECT_TRUE(conn.ok()) << conn.error().text;
  EXPECT_LT(took, 1500ms);
}

TEST(Handshake, SilentOrClosingServerDidNotRespond) {
  FakeServer silent([](int fd) { test::readFor(fd, 3000ms); });
  DialTimes quick;
  quick.handshake = 200ms;
  auto conn = dial(local(silent.port()), quick);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "el servidor no respondió");

  FakeServer closing([](int) {});
  conn = dial(local(closing.port()));
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "el servidor no respondió");
}

TEST(Handshake, ConnectFailuresNameTheAddressButNeverThePassword) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }  // closed: connections to it are refused
  auto cfg = local(port);
  auto conn = dial(cfg);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "no se pudo conectar a 127.0.0.1:" + std::to_string(port));

  // A port typed into the host makes it an IPv6-looking literal.
  cfg.Host = "localhost:9";
  conn = dial(cfg);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "no se pudo conectar a [localhost:9]:" + std::to_string(port));

  cfg.Host = " http:// ";
  EXPECT_EQ(dial(cfg).error().text, "falta el servidor");
  cfg.Kind = "shoutcast";
  cfg.Host = "127.0.0.1";
  EXPECT_EQ(dial(cfg).error().text, "no se pudo conectar a 127.0.0.1:" + std::to_string(port + 1));
}

TEST(Handshake, IPv6LiteralIsDialledInBrackets) {
  FakeServer v6(
      [](int fd) {
        readUntil(fd, "\r\n\r\n");
        sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
        test::readFor(fd, 1000ms);
      },
      /*ipv6=*/true);
  if (!v6.ok()) GTEST_SKIP() << "no IPv6 loopback on this machine";
  auto cfg = local(v6.port());
  cfg.Host = "::1";
  auto conn = dial(cfg);
  EXPECT_TRUE(conn.ok()) << conn.error().text;
}

// Shoutcast v1 sources talk to the listener port plus one.
struct FakeShoutcast {
  explicit FakeShoutcast(std::string reply)
      : reply_(std::move(reply)), server([this](int fd) {
          passwordLine.set_value(readUntil(fd, "\r\n"));
          // Nothing else may arrive before the reply.
          extraBeforeReply.set_value(test::readFor(fd, 150ms));
          sendText(fd, reply_);
          headers.set_value(readUntil(fd, "\r\n\r\n", 500ms));
        }) {}
  std::string reply_;
  std::promise<std::string> passwordLine, extraBeforeReply, headers;
  FakeServer server;
};

TEST(Handshake, ShoutcastPasswordLineThenHeaders) {
  FakeShoutcast fake("OK2\r\nicy-caps:11\r\n\r\n");
  auto cfg = local(fake.server.port() - 1);
  cfg.Kind = "shoutcast";
  cfg.Name = "Radio Zorzal";
  auto conn = dial(cfg);
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  EXPECT_EQ(fake.passwordLine.get_future().get(), "s3cr3t pw\r\n");
  EXPECT_EQ(fake.extraBeforeReply.get_future().get(), "");
  EXPECT_EQ(fake.headers.get_future().get(),
            "content-type:audio/mpeg\r\nicy-name:Radio "
            "Zorzal\r\nicy-genre:Rock\r\nicy-pub:0\r\nicy-br:128\r\n\r\n");
}

TEST(Handshake, ShoutcastReplies) {
  const std::pair<const char*, const char*> cases[] = {
      {"OK\r\n", ""},
      {"  OK2 \r\n", ""},
      {"invalid password\r\n", "contraseña incorrecta (invalid password)"},
      {"O\r\n", "contraseña incorrecta (O)"},
      {"", "el servidor no respondió"},
  };
  for (const auto& [reply, error] : cases) {
    SCOPED_TRACE(reply);
    FakeShoutcast fake(reply);
    auto cfg = local(fake.server.port() - 1);
    cfg.Kind = "shoutcast";
    auto conn = dial(cfg);
    if (*error == '\0') {
      EXPECT_TRUE(conn.ok()) << conn.error().text;
    } else {
      ASSERT_FALSE(conn.ok());
      EXPECT_EQ(conn.error().text, error);
    }
  }
}

TEST(HttpGet, RequestAndStatus) {
  std::promise<std::string> request;
  FakeServer server([&](int fd) {
    request.set_value(readUntil(fd, "\r\n\r\n"));
    sendText(fd, "HTTP/1.0 404 Not Found\r\n\r\nnothing here");
  });
  auto status =
      httpGet("127.0.0.1", server.port(), "/admin/metadata?a=b", {{"User-Agent", "Zorzalcast/1.3.9"}});
  ASSERT_TRUE(status.ok()) << status.error().text;
  EXPECT_EQ(status.value(), 404);
  EXPECT_EQ(request.get_future().get(),
            "GET /admin/metadata?a=b HTTP/1.0\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                "\r\nUser-Agent: Zorzalcast/1.3.9\r\nConnection: close\r\n\r\n");
}

TEST(HttpGet, OddReplies) {
  const std::pair<const char*, int> codes[] = {{"HTTP/1.0 200 OK\r\n", 200}, {"HTTP/1.0 abc\r\n", 0}};
  for (const auto& [reply, code] : codes) {
    FakeServer server([reply = std::string(reply)](int fd) {
      readUntil(fd, "\r\n\r\n");
      sendText(fd, reply);
    });
    auto status = httpGet("127.0.0.1", server.port(), "/", {});
    ASSERT_TRUE(status.ok()) << reply;
    EXPECT_EQ(status.value(), code);
  }
  FakeServer oneWord([](int fd) {
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0\r\n");
  });
  auto status = httpGet("127.0.0.1", oneWord.port(), "/", {});
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().text, "respuesta inválida");

  FakeServer silent([](int fd) { test::readFor(fd, 2000ms); });
  status = httpGet("127.0.0.1", silent.port(), "/", {}, 200ms);
  EXPECT_FALSE(status.ok());
}

}  // namespace
}  // namespace zc
