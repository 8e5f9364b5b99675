/*
 * Checks the update query at three levels: version comparison alone, parseUpdate() on literal
 * JSON, and CheckUpdate() against local HTTP servers. The running version is 1.3.9 in all the
 * parse and query tests, so 1.4 is an offer. Error texts are compared in full because they are
 * what the user sees; changing one means changing it here too.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/support/httpserver.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

TEST(NewerVersion, ComparesNumericParts) {
  struct Case {
    const char* offered;
    const char* running;
    bool newer;
  };
  // The odd rows rest on unreadable parts counting as 0: 1.3.beta equals 1.3.0, the empty text is
  // 0 and loses to 1, and vv2 loses only one v, leaving v2, which is no number.
  const Case cases[] = {
      {"1.3.10", "1.3.9", true}, {"1.4", "1.3.9", true},     {"1.3.9.0", "1.3.9", false},
      {"1.3.9", "1.3.9", false}, {"v1.4.0", "1.3.9", true},  {"1.3.8", "1.3.9", false},
      {"2", "1.99.99", true},    {"1.3.9.1", "1.3.9", true}, {"1.3.beta", "1.3.0", false},
      {"", "1.3.9", false},      {"vv2", "1.3.9", false},    {"1.3.9", "v1.3.8", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.offered) + " vs " + c.running);
    EXPECT_EQ(newerVersion(c.offered, c.running), c.newer);
  }
}

// The port and the directory are there on purpose: resolving a relative address must keep the
// first and drop the second.
constexpr const char* kEndpoint = "https://act.ejemplo.invalid:8443/dir/actualizar.php";
// The fingerprint is in upper case so that the offer test can see it lowered.
const std::string kInstaller = R"("instalador":{"url":"https://x/setup.exe","tam":123,"sha256":"ABCDEF"})";
const std::string kPatch = R"("parche":{"url":"/p/x.zip","sha256":"00AA","electron":""})";

TEST(ParseUpdate, EdgeCasesOfTheAnswer) {
  struct Case {
    const char* name;
    std::string body;
    const char* error;  // nullptr: no error
    bool offer;
  };
  // Each row isolates one rule. Where the row has an error, its offer column is not looked at;
  // without one, offer tells an offer from an empty result.
  const Case cases[] = {
      {"not JSON", "<html>", "respuesta inesperada del servidor", false},
      {"wrong type", R"({"ok":true,"hay":"si"})", "respuesta inesperada del servidor", false},
      {"size not an integer",
       R"({"ok":true,"hay":true,"version":"1.4","instalador":{"url":"u","tam":1.5,"sha256":"a"}})",
       "respuesta inesperada del servidor", false},
      {"refusal", R"({"ok":false,"error":"Servicio en mantenimiento"})", "Servicio en mantenimiento", false},
      {"ok false without error is read as usual",
       R"({"ok":false,"hay":true,"version":"1.4",)" + kInstaller + "}", nullptr, true},
      {"no update", R"({"ok":true,"hay":false,"version":"9.9"})", nullptr, false},
      {"same version", R"({"ok":true,"hay":true,"version":"1.3.9",)" + kInstaller + "}", nullptr, false},
      {"patch for another program only",
       R"({"ok":true,"hay":true,"version":"1.4","parche":{"url":"u","sha256":"a","electron":"otro"}})",
       "hay versión 1.4 pero sin archivo para descargar", false},
      {"installer without fingerprint",
       R"({"ok":true,"hay":true,"version":"1.4","instalador":{"url":"u","tam":1}})",
       "hay versión 1.4 pero sin archivo para descargar", false},
      {"nulls are missing fields",
       R"({"ok":true,"hay":true,"version":"1.4","instalador":null,"notas":null,)" + kPatch + "}", nullptr,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = parseUpdate(c.body, "1.3.9", kEndpoint);
    if (c.error != nullptr) {
      // ASSERT rather than EXPECT, since reading the error of a successful result on the next line
      // would make no sense.
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    } else {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r->has_value(), c.offer);
    }
  }
}

TEST(ParseUpdate, OfferFieldsNotesAndAddresses) {
  // Ten added and five corrected lines make 15, over the limit of 12. The cut falls inside the
  // second group: a1 to a10, c1 and c2 remain, then the ellipsis, so c3 to c5 from the older
  // version never show.
  std::string notes = R"("notas":[{"version":"1.4","agregado":[)";
  for (int i = 1; i <= 10; ++i) notes += (i > 1 ? "," : "") + std::string("\"a") + std::to_string(i) + "\"";
  notes += R"(],"corregido":["c1","c2"]},{"version":"1.3.10","agregado":[],"corregido":["c3","c4","c5"]}])";
  // The version carries a v: the comparison ignores it, but the offer must return it as the
  // service wrote it. The patch's electron value only contains the program's name, which is
  // enough.
  const std::string body = R"({"ok":true,"hay":true,"version":"v1.4",)" + kInstaller + "," +
                           R"("parche":{"url":"/p/x.zip","sha256":"00AA","electron":"zorzalcast-64"},)" +
                           notes + "}";
  auto r = parseUpdate(body, "1.3.9", kEndpoint);
  ASSERT_TRUE(r) << r.error().text;
  ASSERT_TRUE(r->has_value());
  const UpdateInfo& u = *r.value();
  EXPECT_EQ(u.Version, "v1.4");
  EXPECT_EQ(u.URL, "https://x/setup.exe");
  EXPECT_EQ(u.Size, 123);
  EXPECT_EQ(u.SHA256, "abcdef");
  // The relative patch address takes scheme, host and port from kEndpoint, without its directory.
  EXPECT_EQ(u.PatchURL, "https://act.ejemplo.invalid:8443/p/x.zip");
  EXPECT_EQ(u.PatchSHA256, "00aa");
  std::string expected;
  for (int i = 1; i <= 10; ++i) expected += "• a" + std::to_string(i) + "\n";
  expected += "• Corregido: c1\n• Corregido: c2\n…";
  EXPECT_EQ(u.Notes, expected);
}

TEST(CheckUpdate, AsksTheServiceAndReadsItsAnswer) {
  std::string answer;
  int status = 200;
  // answer and status are captured by reference, so assigning them between checks changes what the
  // same server replies next.
  HttpServer server([&](const HttpRequest&) {
    HttpReply reply;
    reply.status = status;
    reply.reason = status == 200 ? "OK" : "Internal Server Error";
    reply.body = answer;
    return reply;
  });
  UpdateService service;
  service.endpoint = server.url("/actualizar.php");
  service.http.timeout = std::chrono::seconds(5);

  answer =
      R"({"ok":true,"hay":true,"version":"1.4","instalador":{"url":"/descargas/x.exe","tam":5,"sha256":"AB"}})";
  auto offer = CheckUpdate("1.3.9", service);
  ASSERT_TRUE(offer) << offer.error().text;
  ASSERT_TRUE(offer->has_value());
  // The relative address must resolve against the endpoint that was asked, here the local server.
  EXPECT_EQ(offer.value()->URL, server.url("/descargas/x.exe"));
  const auto asked = server.requests();
  // Read before the later checks, so exactly one request proves that the first check asked once.
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].path, "/actualizar.php");
  EXPECT_EQ(asked[0].query, "app=zorzalcast&v=1.3.9");
  EXPECT_EQ(asked[0].headers.at("user-agent"), "Zorzalcast/1.3.9");

  // The body is still the valid offer from before; the status alone must make the check fail, with
  // the code and reason in the text.
  status = 500;
  auto refused = CheckUpdate("1.3.9", service);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "el servidor respondió 500 Internal Server Error");

  service.endpoint = "http://127.0.0.1:1/actualizar.php";  // nobody listens there
  auto offline = CheckUpdate("1.3.9", service);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().text, "sin conexión con el servidor");
}

// Uses two servers: a plain one holding a perfectly good offer, and a secure one that redirects. A
// redirect down to plain HTTP has to fail, while one that stays on HTTPS has to work, so the
// refusal is not simply a refusal of all redirects.
TEST(CheckUpdate, NeverTakesTheAnswerOverPlainHttp) {
  const std::string answer =
      R"({"ok":true,"hay":true,"version":"1.4","instalador":{"url":"/x","tam":5,"sha256":"ab"}})";
  HttpServer plain([&](const HttpRequest&) {
    HttpReply reply;
    reply.body = answer;
    return reply;
  });
  test::TestAuthority authority;
  // The handler names secure inside its own initialiser. That works because it only runs when a
  // request arrives, after construction has finished.
  HttpServer secure(
      [&](const HttpRequest& r) {
        HttpReply reply;
        if (r.path == "/movido.php") {
          reply.body = answer;
        } else {
          reply.status = 302;
          reply.reason = "Found";
          // Routes by path: /actualizar.php is sent to the plain server, any other path to
          // /movido.php on this one, which answers directly. The query travels along in both
          // cases.
          const bool downgrade = r.path == "/actualizar.php";
          reply.headers.push_back(
              {"Location", (downgrade ? plain.url("/actualizar.php") : secure.url("/movido.php")) + "?" + r.query});
        }
        return reply;
      },
      &authority);
  test::TempDir dir;
  // Only the timeout and the CA file are changed below; keepHttps keeps the default from
  // checkHttpOptions(), which is the setting under test.
  UpdateService service;
  service.http.timeout = std::chrono::seconds(5);
  service.http.caFile = dir.file("ca.pem");
  // The client needs the certificate authority of the secure server before the first request, or
  // both checks would fail at the TLS handshake and the first would pass for the wrong reason.
  authority.writeCaFile(service.http.caFile);

  service.endpoint = secure.url("/actualizar.php");
  auto downgraded = CheckUpdate("1.3.9", service);
  ASSERT_FALSE(downgraded);
  EXPECT_EQ(downgraded.error().text, "sin conexión con el servidor");
  // The error text alone could come from another connection failure; no request on the plain
  // server shows the redirect was never followed.
  EXPECT_TRUE(plain.requests().empty());

  // A move that stays on https is followed.
  service.endpoint = secure.url("/viejo.php");
  // Only the /movido.php branch returns the offer, so success here means the redirect was
  // followed.
  auto moved = CheckUpdate("1.3.9", service);
  ASSERT_TRUE(moved) << moved.error().text;
  ASSERT_TRUE(moved->has_value());
  EXPECT_EQ(moved.value()->Version, "1.4");
}

}  // namespace
}  // namespace zc
