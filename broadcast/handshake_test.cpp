#include "broadcast/handshake.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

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
  FakeIcecast fake("HTTP/1.0 200 OK\r\nserver:  Icecast 2.5.0 \r\n\r\n");
  auto cfg = local(fake.server.port());
  DialReply said;
  auto conn = dial(cfg, {}, nullptr, &said);
  ASSERT_TRUE(conn.ok()) << conn.error().text;
  EXPECT_EQ(said.server, "Icecast 2.5.0");
  EXPECT_FALSE(conn->Encrypted());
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

// Replies as Icecast words them (2.4's come from a real server, see
// tests/server_replies_test.cpp); the others are what older or newer
// servers say and what no server should.
TEST(Handshake, IcecastRefusalsNameTheirCause) {
  const std::string icecastHeaders =
      "Server: Icecast 2.4.4\r\nConnection: Close\r\nContent-Type: text/plain; charset=utf-8\r\n"
      "Cache-Control: no-cache, no-store\r\n\r\n";
  struct Case {
    std::string reply;
    const char* text;
    const char* detail;
  };
  const Case cases[] = {
      {"HTTP/1.0 401 Authentication Required\r\n" + icecastHeaders + "You need to authenticate\r\n",
       "usuario o contraseña incorrectos", "401 Authentication Required: You need to authenticate"},
      {"ICY 401 Unauthorized\r\n", "usuario o contraseña incorrectos", "401 Unauthorized"},
      {"HTTP/1.0 403 Forbidden\r\n" + icecastHeaders + "Mountpoint in use",
       "punto de montaje ocupado: otra fuente ya transmite en él", "403 Forbidden: Mountpoint in use"},
      {"HTTP/1.0 403 Forbidden\r\n" + icecastHeaders + "too many sources connected",
       "el servidor ya tiene todas las fuentes que admite", "403 Forbidden: too many sources connected"},
      {"HTTP/1.0 403 Forbidden\r\n" + icecastHeaders + "Content-type not supported",
       "el servidor no acepta este formato de audio", "403 Forbidden: Content-type not supported"},
      {"HTTP/1.1 415 Unsupported Media Type\r\n\r\n", "el servidor no acepta este formato de audio",
       "415 Unsupported Media Type"},
      // An HTML page instead of plain text: its words, without the markup.
      {"HTTP/1.1 403 Forbidden\r\nContent-Type: text/html\r\n\r\n<html><head><title>Error 403</title></head>"
       "<body><b>403 - Mountpoint in use</b></body></html>",
       "punto de montaje ocupado: otra fuente ya transmite en él",
       "403 Forbidden: Error 403 403 - Mountpoint in use"},
      {"HTTP/1.0 403 Forbidden\r\n\r\nsource client disabled", "punto de montaje ocupado o no permitido",
       "403 Forbidden: source client disabled"},
      {"HTTP/1.0 500 Internal Server Error \r\n\r\n",
       "respuesta del servidor: HTTP/1.0 500 Internal Server Error", "500 Internal Server Error"},
      {"  NOPE \r\n", "respuesta del servidor: NOPE", ""},
      {"\r\n", "respuesta del servidor: ", ""},
      // A server that repeats what it was sent must not put the password
      // (nor the credentials) into the log.
      {"HTTP/1.0 401 No\r\n\r\nbad s3cr3t pw for c291cmNlOnMzY3IzdCBwdw==", "usuario o contraseña incorrectos",
       "401 No: bad *** for ***"},
      {"HTTP/1.0 200", "el servidor cerró la conexión sin responder", ""},  // no line feed before it hangs up
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeServer server([reply = c.reply](int fd) {
      readUntil(fd, "\r\n\r\n");
      sendText(fd, reply);
    });
    auto conn = dial(local(server.port()));
    ASSERT_FALSE(conn.ok());
    EXPECT_EQ(conn.error().text, c.text);
    EXPECT_EQ(conn.error().detail, c.detail);
  }
}

TEST(Handshake, TheLogLineKeepsTheServersWords) {
  EXPECT_EQ(withServerWords(Error{"punto de montaje ocupado", "403 Forbidden: Mountpoint in use"}),
            "punto de montaje ocupado (el servidor dijo: «403 Forbidden: Mountpoint in use»)");
  EXPECT_EQ(withServerWords(Error{"el servidor no respondió"}), "el servidor no respondió");
}

// A refusal whose body never comes costs the header drain, not the whole
// handshake time.
TEST(Handshake, ARefusalWithoutItsBodyIsNotWaitedFor) {
  FakeServer server([](int fd) {
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0 403 Forbidden\r\n\r\n");
    test::readFor(fd, 3000ms);
  });
  const auto t0 = std::chrono::steady_clock::now();
  auto conn = dial(local(server.port()));
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text, "punto de montaje ocupado o no permitido");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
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
  EXPECT_EQ(conn.error().text, "el servidor cerró la conexión sin responder");
}

TEST(Handshake, ConnectFailuresSayWhatHappened) {
  int port;
  {
    FakeServer gone([](int) {});
    port = gone.port();
  }  // closed: connections to it are refused
  auto cfg = local(port);
  auto conn = dial(cfg);
  ASSERT_FALSE(conn.ok());
  EXPECT_EQ(conn.error().text,
            "no se pudo conectar a 127.0.0.1:" + std::to_string(port) + ": el servidor rechazó la conexión");
  cfg.Kind = "shoutcast";
  EXPECT_EQ(dial(cfg).error().text,
            "no se pudo conectar a 127.0.0.1:" + std::to_string(port + 1) + ": el servidor rechazó la conexión");
  cfg.Kind = "icecast";

  test::Blackhole hole;
  cfg.Port = hole.port();
  DialTimes quick;
  quick.connect = 300ms;
  EXPECT_EQ(dial(cfg, quick).error().text,
            "no se pudo conectar a 127.0.0.1:" + std::to_string(hole.port()) + ": el servidor no contestó a tiempo");

  // A port typed into the host: no such name.
  cfg.Host = "localhost:9";
  EXPECT_EQ(dial(cfg).error().text, "no se encontró el servidor «localhost:9»");

  cfg.Host = " http:// ";
  EXPECT_EQ(dial(cfg).error().text, "falta el servidor");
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
  struct Case {
    const char* reply;
    const char* text;  // "": accepted
    const char* detail;
  };
  const Case cases[] = {
      {"OK\r\n", "", ""},
      {"  OK2 \r\n", "", ""},
      {"invalid password\r\n", "contraseña incorrecta", "invalid password"},
      {"O\r\n", "contraseña incorrecta", "O"},
      // Icecast's Shoutcast-compatible port hangs up on a wrong password.
      {"", "el servidor cerró la conexión sin responder (¿contraseña incorrecta?)", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reply);
    FakeShoutcast fake(c.reply);
    auto cfg = local(fake.server.port() - 1);
    cfg.Kind = "shoutcast";
    auto conn = dial(cfg);
    if (*c.text == '\0') {
      EXPECT_TRUE(conn.ok()) << conn.error().text;
    } else {
      ASSERT_FALSE(conn.ok());
      EXPECT_EQ(conn.error().text, c.text);
      EXPECT_EQ(conn.error().detail, c.detail);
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

TEST(HttpFetch, StatusAndBody) {
  FakeServer server([](int fd) {
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0 200 OK\r\nContent-Type: text/xml\r\nX-Otra: 1\r\n\r\n{\"a\":\n1}");
  });
  auto r = httpFetch("127.0.0.1", server.port(), "/status-json.xsl", {}, 2000ms);
  ASSERT_TRUE(r.ok()) << r.error().text;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "{\"a\":\n1}");

  FakeServer huge([](int fd) {
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0 200 OK\r\n\r\n" + std::string(3000, 'x'));
  });
  r = httpFetch("127.0.0.1", huge.port(), "/", {}, 2000ms, 1000);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "respuesta demasiado larga");
}

// The whole exchange keeps one deadline, and a stop ends it at once: a
// server that drips its answer holds the caller no longer.
TEST(HttpFetch, OneDeadlineAndAStop) {
  FakeServer drip([](int fd) {
    readUntil(fd, "\r\n\r\n");
    sendText(fd, "HTTP/1.0 200 OK\r\n\r\n");
    for (int i = 0; i < 40; ++i) {
      sendText(fd, "x");
      if (!test::readFor(fd, 100ms).empty()) break;
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  auto r = httpFetch("127.0.0.1", drip.port(), "/", {}, 500ms);
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);

  StopFlag stop;
  std::thread stopper([&] {
    std::this_thread::sleep_for(200ms);
    stop.Fire();
  });
  t0 = std::chrono::steady_clock::now();
  r = httpFetch("127.0.0.1", drip.port(), "/", {}, 10000ms, kReplyBodyLimit, &stop);
  stopper.join();
  EXPECT_FALSE(r.ok());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);
}

}  // namespace
}  // namespace zc
