/*
 * Runs the HTTP client against servers that the tests start themselves, so both ends of an
 * exchange are known. One handler turns a request's path into a reply; a test picks a path, calls
 * the client and checks the result, or the requests the server recorded. Errors are compared by
 * their exact Spanish text, so rewording one in the client breaks a test here. Servers,
 * authorities and folders are locals of each test.
 */
#include "net/http.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/httpserver.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// A ceiling, not a measure: a TLS handshake under ASan on a busy machine
// has taken more than 5 s.
HttpOptions quick() {
  HttpOptions o;
  o.timeout = std::chrono::seconds(20);
  return o;
}

// /hop/N redirects to /hop/N-1 until /hop/0 answers; /big is 100 bytes;
// /slow stalls; /nolength has no Content-Length.
HttpReply routes(const HttpRequest& r) {
  HttpReply reply;
  if (r.path.rfind("/hop/", 0) == 0) {
    // "/hop/3" gives 3 and redirects to /hop/2, so N is the number of redirects before the answer.
    // std::stoi throws when no number follows.
    const int n = std::stoi(r.path.substr(5));
    if (n == 0) {
      reply.body = "fin";
    } else {
      reply.status = 302;
      reply.reason = "Found";
      reply.headers.push_back({"Location", "/hop/" + std::to_string(n - 1)});
    }
  } else if (r.path == "/big") {
    reply.body = std::string(100, 'x');
  } else if (r.path == "/nolength") {
    // Longer than three pieces of 65536 bytes (196608), so a download has to report progress at
    // least four times.
    reply.body = std::string(200000, 'n');
    reply.announceLength = false;
  } else if (r.path == "/slow") {
    // As long as the limit in quick(), so a test of this path needs a shorter one.
    reply.stall = std::chrono::seconds(20);
  } else if (r.path == "/to-file") {
    reply.status = 302;
    reply.headers.push_back({"Location", "file:///etc/passwd"});
  } else if (r.path == "/empty") {
  } else if (r.path == "/agent") {
    reply.body = r.headers.count("user-agent") ? r.headers.at("user-agent") : "";
  } else {
    // Unknown paths end here; /empty has its own bare branch above to stay a 200 without a body.
    reply.status = 404;
    reply.reason = "Not Found";
    reply.body = "no";
  }
  return reply;
}

TEST(Http, StatusReasonAndUserAgent) {
  HttpServer server(routes);
  auto ok = httpGet(server.url("/agent"), 1 << 20, quick());
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->reason, "OK");
  EXPECT_EQ(ok->body, "Zorzalcast/1.3.9");

  auto missing = httpGet(server.url("/nada"), 1 << 20, quick());
  ASSERT_TRUE(missing);
  EXPECT_EQ(statusText(missing->status, missing->reason), "404 Not Found");

  // HTTP/2 status lines carry no reason phrase: the standard one stands in.
  EXPECT_EQ(statusText(404, ""), "404 Not Found");
  // A phrase the server did send wins over the standard one; a code without a standard phrase
  // gives the bare number, with no space after it.
  EXPECT_EQ(statusText(503, "Mantenimiento"), "503 Mantenimiento");
  EXPECT_EQ(statusText(299, ""), "299");
}

TEST(Http, BodyIsCutAtTheLimitWithoutAnError) {
  HttpServer server(routes);
  struct Case {
    const char* path;
    size_t limit;
    size_t expected;
  };
  // Limits below, equal to and above the 100 bytes of /big. The cut must also work without a
  // Content-Length, where the client can't know beforehand that 200000 bytes are coming.
  for (const Case& c : {Case{"/big", 10, 10}, Case{"/big", 100, 100}, Case{"/big", 1000, 100},
                        Case{"/nolength", 70000, 70000}, Case{"/nolength", 1 << 20, 200000}}) {
    SCOPED_TRACE(std::string(c.path) + " " + std::to_string(c.limit));
    auto r = httpGet(server.url(c.path), c.limit, quick());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body.size(), c.expected);
  }
}

TEST(Http, PostSendsItsBodyAndFollowsNoRedirect) {
  HttpServer server(routes);
  const std::string json = R"({"event": "x", "texto": "ñ"})";
  auto r = httpPost(server.url("/agent"), "application/json", json, 1 << 20, quick());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->status, 200);
  // A GET of /hop/1 would end at /hop/0 with "fin"; the POST must hand back the 302 itself.
  auto moved = httpPost(server.url("/hop/1"), "application/json", json, 1 << 20, quick());
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(moved->status, 302);
  const auto seen = server.requests();
  // A followed redirect would show up as a third request. An empty list would pass the loop below
  // unchecked, hence the ASSERT.
  ASSERT_EQ(seen.size(), 2u);
  for (const HttpRequest& req : seen) {
    EXPECT_EQ(req.method, "POST");
    EXPECT_EQ(req.body, json);
    EXPECT_EQ(req.headers.at("content-type"), "application/json");
  }
}

TEST(Http, FollowsAtMostTenRedirectsOverHttpOnly) {
  HttpServer server(routes);
  // Exactly ten redirects lead from /hop/10 to /hop/0; /hop/11 needs one more and must fail.
  auto ten = httpGet(server.url("/hop/10"), 1024, quick());
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->status, 200);
  EXPECT_EQ(ten->reason, "OK");
  EXPECT_EQ(ten->body, "fin");

  auto eleven = httpGet(server.url("/hop/11"), 1024, quick());
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().text, "demasiadas redirecciones");

  // A server must not be able to send the client to local files.
  auto local = httpGet(server.url("/to-file"), 1024, quick());
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error().text, "dirección no válida");
}

TEST(Http, TimeLimitCoversTheWholeRequest) {
  HttpServer server(routes);
  HttpOptions o;
  // Far below the 20 s stall of /slow, so the limit has to end the request. The 3 s allowed below
  // leave room for a busy machine.
  o.timeout = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  auto r = httpGet(server.url("/slow"), 1024, o);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "se agotó el tiempo de espera");
  EXPECT_LT(took, std::chrono::seconds(3));
}

TEST(Http, HttpsTrustsOnlyKnownAuthorities) {
  // Declared before the server that is given its address, so it is destroyed after it.
  test::TestAuthority authority;
  HttpServer server(routes, &authority);
  test::TempDir dir;
  const std::string ca = dir.file("ca.pem");
  authority.writeCaFile(ca);

  auto untrusted = httpGet(server.url("/big"), 1024, quick());
  ASSERT_FALSE(untrusted);
  EXPECT_EQ(untrusted.error().text, "el certificado del servidor no es de confianza");

  HttpOptions trusting = quick();
  trusting.caFile = ca;
  auto trusted = httpGet(server.url("/big"), 1024, trusting);
  ASSERT_TRUE(trusted) << trusted.error().text;
  EXPECT_EQ(trusted->body, std::string(100, 'x'));
}

TEST(Http, KeepHttpsRefusesARedirectToPlainHttp) {
  // The secure server's handler refers to this one, so it is declared first and outlives it.
  HttpServer plain(routes);
  test::TestAuthority authority;
  HttpServer secure(
      [&](const HttpRequest& r) {
        if (r.path == "/to-http") {
          HttpReply reply;
          reply.status = 302;
          reply.reason = "Found";
          reply.headers.push_back({"Location", plain.url("/big")});
          return reply;
        }
        return routes(r);
      },
      &authority);
  test::TempDir dir;
  HttpOptions o = quick();
  o.caFile = dir.file("ca.pem");
  authority.writeCaFile(o.caFile);

  // By default the client follows it, as the cover look-ups and downloads need.
  auto followed = httpGet(secure.url("/to-http"), 1024, o);
  ASSERT_TRUE(followed) << followed.error().text;
  EXPECT_EQ(followed->body, std::string(100, 'x'));
  // The base for the check after the refusal: the count must still be 1 there, so the client
  // stopped before asking.
  ASSERT_EQ(plain.hits("/big"), 1);

  o.keepHttps = true;
  auto refused = httpGet(secure.url("/to-http"), 1024, o);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "dirección no válida");
  EXPECT_EQ(plain.hits("/big"), 1) << "nothing was asked over plain http";
  // Redirects that stay on https, and requests that start on http, are followed.
  auto hops = httpGet(secure.url("/hop/3"), 1024, o);
  ASSERT_TRUE(hops) << hops.error().text;
  EXPECT_EQ(hops->body, "fin");
  auto fromHttp = httpGet(plain.url("/hop/2"), 1024, o);
  ASSERT_TRUE(fromHttp) << fromHttp.error().text;
  EXPECT_EQ(fromHttp->body, "fin");
}

TEST(Http, DownloadToFileReportsProgress) {
  HttpServer server(routes);
  test::TempDir dir;
  struct Case {
    const char* path;
    int64_t size;
    int64_t total;  // as announced to the progress function
  };
  for (const Case& c : {Case{"/big", 100, 100}, Case{"/nolength", 200000, -1}}) {
    SCOPED_TRACE(c.path);
    const std::string file = dir.file("out");
    // Longer than both bodies, so bytes left from the old file would show in the size. Written
    // anew for each case, as both use this name.
    test::writeFile(file, std::string(300000, 'o'));  // replaced, not overwritten in place
    std::vector<std::pair<int64_t, int64_t>> calls;
    auto r = httpDownloadFile(
        server.url(c.path), file,
        [&](int64_t d, int64_t t) {
          calls.push_back({d, t});
        },
        quick());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(static_cast<int64_t>(std::filesystem::file_size(file)), c.size);
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().first, c.size);
    for (size_t i = 0; i < calls.size(); ++i) {
      EXPECT_EQ(calls[i].second, c.total);
      if (i > 0) {
        EXPECT_GT(calls[i].first, calls[i - 1].first);
        EXPECT_LE(calls[i].first - calls[i - 1].first, 65536);
      }
    }
  }

  const std::string empty = dir.file("empty");
  // The five old bytes must go even though the empty body brings nothing to write; a null progress
  // function must be accepted too.
  test::writeFile(empty, "viejo");
  ASSERT_TRUE(httpDownloadFile(server.url("/empty"), empty, nullptr, quick()));
  EXPECT_EQ(std::filesystem::file_size(empty), 0u);

  const std::string none = dir.file("none");
  // This 404 has the body "no", which must not end up in a file.
  auto missing = httpDownloadFile(server.url("/nada"), none, nullptr, quick());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "el servidor respondió 404 Not Found");
  EXPECT_FALSE(std::filesystem::exists(none));
}

}  // namespace
}  // namespace zc
