/*
 * Checks the parsers and title functions on literal text, then runs StatusPoller against fake
 * servers on local ports. FakeStatusServer records each request and answers with what its callback
 * returns, while at() and quickPolls() supply a matching config and short times. Readings arrive
 * on the poller's thread, so those tests wait with waitUntil() and share state through atomics or
 * a mutex. What the hooks capture by reference is declared before the poller, so that it outlives
 * the poller's thread.
 */
#include "broadcast/server_status.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "tests/support/stream_helpers.h"

namespace zc {
namespace {

using namespace std::chrono_literals;
using test::FakeServer;

// Icecast 2.4.4's answer with one mount on air, as captured (the real
// server's answers are read in tests/server_replies_test.cpp too).
constexpr const char* kOneMount =
    R"({"icestats":{"admin":"x@localhost","host":"127.0.0.1","location":"x","server_id":"Icecast 2.4.4",)"
    R"("server_start":"Fri, 18 Dec 2026 05:55:34 +0000","server_start_iso8601":"2026-12-18T05:55:34+0000",)"
    R"("source":{"genre":"various","listener_peak":3,"listeners":2,"listenurl":"http://127.0.0.1:18650/stream",)"
    R"("server_description":"Unspecified description","server_name":"x","server_type":"audio/mpeg",)"
    R"("stream_start":"Fri, 18 Dec 2026 05:57:47 +0000","stream_start_iso8601":"2026-12-18T05:57:47+0000",)"
    R"("title":"Artista &#8212; Canción ñ &#8220;x&#8221; &#128512; \"q\" \\ <b>&amp;","dummy":null}}})";

TEST(ServerStatus, IcecastStatusForOneMountOrSeveral) {
  // Given without its slash, the mount still matches "/stream", since the parser normalises it.
  auto one = parseIcecastStatus(kOneMount, "stream");
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->known);
  EXPECT_EQ(one->listeners, 2);
  EXPECT_EQ(one->peak, 3);
  // The character references stay undecoded here: titleMangled() needs the title exactly as the
  // server shows it.
  EXPECT_EQ(one->title, "Artista &#8212; Canción ñ &#8220;x&#8221; &#128512; \"q\" \\ <b>&amp;");
  EXPECT_EQ(one->software, "Icecast 2.4.4");
  EXPECT_FALSE(parseIcecastStatus(kOneMount, "/stream2"));

  // Entries differ on purpose: a count as a number, a count as a string, and missing figures.
  const std::string several =
      R"({"icestats":{"source":[{"listenurl":"http://radio:8000/movil","listeners":7},)"
      R"({"listenurl":"http://radio:8000/","listeners":1},)"
      R"({"listenurl":"http://radio:8000/live","listeners":"12","listener_peak":40,"title":"Uno, dos"}]}})";
  // The spaces around the mount are dropped before it is compared.
  auto live = parseIcecastStatus(several, " /live ");
  ASSERT_TRUE(live);
  EXPECT_EQ(live->listeners, 12);
  EXPECT_EQ(live->peak, 40);
  EXPECT_EQ(live->title, "Uno, dos");
  auto mobile = parseIcecastStatus(several, "/movil");
  ASSERT_TRUE(mobile);
  EXPECT_EQ(mobile->listeners, 7);
  EXPECT_EQ(mobile->peak, std::nullopt);  // numbers may be absent
  EXPECT_EQ(mobile->title, std::nullopt);
  EXPECT_FALSE(parseIcecastStatus(several, "/mov"));  // the whole path, not its start

  // An Ogg mount: the stream's ARTIST and TITLE comments, shown apart.
  const std::string ogg =
      R"({"icestats":{"source":[{"listenurl":"http://radio:8000/v","artist":"Soledad","title":"Añoranzas"},)"
      R"({"listenurl":"http://radio:8000/t","artist":"","title":"Solo el título"}]}})";
  // The artist is put in front only when it is not empty; otherwise "/t" would read " - Solo el
  // título".
  EXPECT_EQ(parseIcecastStatus(ogg, "/v")->title, "Soledad - Añoranzas");
  EXPECT_EQ(parseIcecastStatus(ogg, "/t")->title, "Solo el título");

  // These fail at different steps: the JSON parse, the outer object, "icestats", "source", and the
  // entry's listenurl.
  const char* notOurs[] = {
      "",
      "<html>404</html>",
      R"({"icestats":{"admin":"x","dummy":null}})",  // no source on air
      R"({"icestats":{"source":[1,"x",null,{"listeners":3}]}})",
      R"({"icestats":{"source":{"listenurl":7}}})",
      R"({"icestats":[]})",
      R"([{"icestats":{}}])",
      "{\"icestats\":{\"source\":{\"listenurl\":\"http://a/stream\",\"title\":\"\xff\"}}}",  // not UTF-8
  };
  for (const char* text : notOurs) EXPECT_FALSE(parseIcecastStatus(text, "/stream")) << text;

  // The mount matches, so there is a reading although its values are bad: -4 is raised to 0, while
  // a count of "x" and a numeric title are left absent.
  auto odd = parseIcecastStatus(
      R"({"icestats":{"source":{"listenurl":"http://a/stream","listeners":-4,"listener_peak":"x","title":5}}})",
      "/stream");
  ASSERT_TRUE(odd);
  EXPECT_EQ(odd->listeners, 0);
  EXPECT_EQ(odd->peak, std::nullopt);
  EXPECT_EQ(odd->title, std::nullopt);
}

TEST(ServerStatus, Shoutcast7Html) {
  // As a Shoutcast v1 server sends it.
  const std::string page =
      "<HTML><meta http-equiv=\"Pragma\" content=\"no-cache\"></head><body>4,1,9,32,3,128,"
      "Artista, con coma - Canci&#243;n &amp; m&aacute;s</body></html>";
  auto r = parseShoutcast7(page);
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->known);
  EXPECT_EQ(r->listeners, 4);
  EXPECT_EQ(r->peak, 9);
  // The comma inside the title survives because only six fields are cut off. "&aacute;" stays as
  // it is, not being one of the five names decoded.
  EXPECT_EQ(r->title, "Artista, con coma - Canción & m&aacute;s");

  // The comma after 128 matters: it is the sixth, and without it the page would be refused. Zero
  // listeners is a real count, while an empty title is absent.
  auto empty = parseShoutcast7("<body>0,0,0,32,0,128,</body>");
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->listeners, 0);
  EXPECT_EQ(empty->title, std::nullopt);

  // Too few commas, a first count that is not digits, no body tag, and a first count of more than
  // nine digits.
  for (const char* text : {"", "<body>", "<body>1,2,3</body>", "<body>x,1,2,3,4,5,t</body>",
                           "4,1,9,32,3,128,t", "<body>99999999999,1,2,3,4,5,t</body>"})
    EXPECT_FALSE(parseShoutcast7(text)) << text;
}

TEST(ServerStatus, EntitiesAndTheMangledTitle) {
  // What cannot be decoded comes back unchanged: an unlisted name, no digits, zero, 1114112 (one
  // past the last code point, 0x10FFFF), and an '&' with no semicolon.
  EXPECT_EQ(
      decodeEntities("a &#8212; b &#x2014; &#128512; &lt;&gt;&amp;&quot;&apos; &nbsp; &#; &#0; &#1114112; &"),
      "a — b — 😀 <>&\"' &nbsp; &#; &#0; &#1114112; &");

  struct Case {
    const char* sent;
    const char* shown;
    bool mangled;
  };
  const Case cases[] = {
      {"Artista — Canción 😀", "Artista &#8212; Canción &#128512;", true},  // a mount without UTF-8
      {"Artista — Canción 😀", "Artista — Canción 😀", false},               // one that declares it
      {"Rock &amp; roll — ya", "Rock &amp; roll &#8212; ya", true},        // an ampersand as sent stays
      {"Nueva — canción", "Vieja &#8212; canción", false},                 // still the older title
      {"Canción", "Canci?n", false},
  };
  // In the last case the '?' is no reference, so decoding changes nothing and the title still
  // differs from the sent one.
  for (const auto& c : cases) EXPECT_EQ(titleMangled(c.sent, c.shown), c.mangled) << c.shown;
}

TEST(ServerStatus, AsciiTitle) {
  // Double guillemets become double quotes and single ones become apostrophes; the thin and the
  // narrow no-break space become plain spaces.
  EXPECT_EQ(asciiTitle("Artista – Tema — “Canción” ‘b’ «c» ‹d› …fin\u2009x\u202Fy"),
            "Artista - Tema - \"Canción\" 'b' \"c\" 'd' ...fin x y");
  EXPECT_EQ(asciiTitle("ñ ü 😀 plain"), "ñ ü 😀 plain");
  // The first two bytes of a three-byte character.
  EXPECT_EQ(asciiTitle("cut \xE2\x80"), "cut \xE2\x80");  // invalid bytes stay as they are
}

// A server that answers what `reply` holds for each path.
struct FakeStatusServer {
  explicit FakeStatusServer(std::function<std::string(const std::string& request)> reply)
      : server([this, reply](int fd) {
          // Reads up to the blank line that ends the headers; these requests have no body.
          const std::string request = test::readUntil(fd, "\r\n\r\n");
          {
            // Held only while recording, so the callback runs without the lock.
            std::lock_guard lock(mu);
            requests.push_back(request);
          }
          test::sendText(fd, reply(request));
        }) {}
  std::vector<std::string> seen() {
    std::lock_guard lock(mu);
    return requests;
  }
  std::mutex mu;
  std::vector<std::string> requests;
  // Declared last: its handler uses mu and requests, which are therefore built before it and
  // destroyed after it.
  FakeServer server;
};

ServerConfig at(int port, const char* kind = "icecast") {
  ServerConfig cfg;
  cfg.Kind = kind;
  cfg.Host = "127.0.0.1";
  cfg.Port = port;
  cfg.Mount = "/stream";
  // Set so that the poller has a password it could send; a test below checks that no Authorization
  // header goes out.
  cfg.Password = "clave";
  return cfg;
}

// The period is also under the two-second early retry, so unknown readings are asked again just as
// quickly. The deadline exceeds the period: after a question that times out, the next is due at
// once.
StatusPollerTimes quickPolls() {
  StatusPollerTimes t;
  t.period = 100ms;
  t.deadline = 300ms;
  return t;
}

TEST(ServerStatus, WhichServersShowOpusTitles) {
  const std::pair<const char*, bool> cases[] = {
      {"Icecast 2.4.4", false},     {"Icecast 2.4.0-kh15", false}, {"Icecast/2.3.3", false},
      {"Icecast 2.5.0", true},      {"Icecast 2.5-beta3", true},   {"Icecast 3.0", true},
      {"", true},                   {"nginx", true},               {"Icecast", true},
      {"Icecast 2", true},          {"Icecast x.y", true},
  };
  // 3.0 passes on its major number alone, and names without a readable major.minor are given the
  // benefit of the doubt.
  for (const auto& [software, shows] : cases) EXPECT_EQ(showsOpusTitles(software), shows) << software;
}

TEST(StatusPoller, ReadsTheMountAndTellsAMangledTitleOnce) {
  // Atomic because the test changes it while the fake server's handler reads it.
  std::atomic<int> listeners{2};
  FakeStatusServer fake([&](const std::string&) {
    std::string body = kOneMount;
    // Thirteen is the length of "listeners":2 with its quotes. The closing quote in the search
    // keeps it from matching "listener_peak".
    body.replace(body.find("\"listeners\":2"), 13, "\"listeners\":" + std::to_string(listeners.load()));
    return "HTTP/1.0 200 OK\r\nContent-Type: application/json\r\n\r\n" + body;
  });
  std::mutex mu;
  std::vector<std::string> notices;
  std::atomic<int> readings{0};
  StatusPoller::Hooks hooks;
  hooks.OnReading = [&](const ServerReading&) { ++readings; };
  hooks.OnNotice = [&](const std::string& n) {
    std::lock_guard lock(mu);
    notices.push_back(n);
  };
  StatusPoller poller(at(fake.server.port()), hooks, quickPolls());
  // The fixture's title with only its numeric references decoded; "&amp;" is left alone, or the
  // two would not match. The poller is already running, so its first reading may come before this
  // call.
  poller.SetSentTitle("Artista — Canción ñ “x” 😀 \"q\" \\ <b>&amp;");
  ASSERT_TRUE(test::waitUntil([&] { return poller.Latest().listeners == 2; }));
  EXPECT_EQ(poller.Latest().peak, 3);
  listeners = 5;
  ASSERT_TRUE(test::waitUntil([&] { return poller.Latest().listeners == 5; }));
  // Several rounds show the same mangled title, so a single notice proves that it is not repeated.
  // OnReading runs before OnNotice within a round, hence the wait for later rounds.
  ASSERT_TRUE(test::waitUntil([&] { return readings >= 4; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(notices, std::vector<std::string>{kTitleNotice});
  }
  // No password, and no login, for a public page.
  const auto requests = fake.seen();
  ASSERT_FALSE(requests.empty());
  EXPECT_TRUE(requests[0].starts_with("GET /status-json.xsl HTTP/1.0\r\n")) << requests[0];
  EXPECT_EQ(requests[0].find("Authorization"), std::string::npos);
  EXPECT_NE(std::string(kTitleNotice).find("declara <charset>UTF-8</charset> en el punto de montaje"),
            std::string::npos);
}

TEST(StatusPoller, ShoutcastIsAskedLikeABrowser) {
  // Answers only when both the path and the browser-like agent are right, so a known reading
  // proves both.
  FakeStatusServer fake([](const std::string& request) -> std::string {
    if (!request.starts_with("GET /7.html ") || request.find("User-Agent: Mozilla/") == std::string::npos)
      return "HTTP/1.0 404 Not Found\r\n\r\n";
    return "HTTP/1.0 200 OK\r\ncontent-type:text/html\r\n\r\n<html><body>3,1,8,32,3,128,Tema, "
           "uno</body></html>";
  });
  StatusPoller poller(at(fake.server.port(), "shoutcast"), {}, quickPolls());
  ASSERT_TRUE(test::waitUntil([&] { return poller.Latest().known; }));
  // The software name stays empty, as this page does not give it.
  EXPECT_EQ(poller.Latest(), (ServerReading{true, 3, 8, "Tema, uno"}));
}

// Garbage, a page about other mounts, silence, a refused port: each shows
// unknown, and none holds the poller's end.
TEST(StatusPoller, AServerThatAnswersNeitherIsUnknown) {
  // Status 200 with a body that neither parser accepts, so both pages are tried.
  FakeStatusServer garbage(
      [](const std::string&) { return std::string("HTTP/1.0 200 OK\r\n\r\n\x01{[<<garbage"); });
  FakeStatusServer others([](const std::string&) {
    // A valid status whose only mount has another path: the seven characters of "/stream" in its
    // listenurl are replaced.
    return "HTTP/1.0 200 OK\r\n\r\n" +
           std::string(kOneMount).replace(std::string(kOneMount).find("/stream"), 7, "/otro");
  });
  // Holds the connection without a reply for far longer than the 300 ms deadline.
  FakeServer silent([](int fd) { test::readFor(fd, 5000ms); });
  int refused;
  {
    // Lives only to obtain a port number; it is gone at the closing brace, before any poller asks
    // there.
    FakeServer gone([](int) {});
    refused = gone.port();
  }
  for (const int port : {garbage.server.port(), others.server.port(), silent.port(), refused}) {
    SCOPED_TRACE(port);
    std::atomic<int> readings{0};
    std::mutex mu;
    // Starts as a known reading, so that finding it unknown at the end proves the hook delivered
    // one.
    ServerReading last{true, 1, 1, "x"};
    StatusPoller::Hooks hooks;
    hooks.OnReading = [&](const ServerReading& r) {
      std::lock_guard lock(mu);
      last = r;
      ++readings;
    };
    {
      // The inner scope destroys the poller, and so joins its thread, before `last` is read for
      // the final check.
      StatusPoller poller(at(port), hooks, quickPolls());
      // Latest() is unknown before the first answer too, so the check below means something only
      // after a round has finished.
      ASSERT_TRUE(test::waitUntil([&] { return readings >= 1; }, 2000ms));
      EXPECT_EQ(poller.Latest(), ServerReading{});
    }
    std::lock_guard lock(mu);
    EXPECT_EQ(last, ServerReading{});
  }
}

TEST(StatusPoller, StopsAtOnceWhileAServerHangs) {
  FakeServer silent([](int fd) { test::readFor(fd, 5000ms); });
  StatusPollerTimes slow;
  // Longer than the five seconds the server stays silent, so neither the deadline nor the server
  // can explain an end within 500 ms.
  slow.deadline = 10s;
  auto poller = std::make_unique<StatusPoller>(at(silent.port()), StatusPoller::Hooks{}, slow);
  // An accepted connection means the poller is in the middle of a question when it is destroyed.
  ASSERT_TRUE(test::waitUntil([&] { return silent.accepted() >= 1; }));
  const auto t0 = std::chrono::steady_clock::now();
  // Fires the stop and joins the worker, so the time measured covers the whole end of the thread.
  poller.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 500ms);
}

}  // namespace
}  // namespace zc
