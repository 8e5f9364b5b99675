/*
 * Checks downloads from a local test server against matching and non-matching fingerprints, and
 * hashes a known text written to disk, with both tests resting on the same digest constant.
 */
#include "update/download.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/httpserver.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

// SHA-256 of "zorzalcast", from `printf zorzalcast | sha256sum`.
constexpr const char* kSum = "f7f9dbc84bc7fb17381d733a569f06085faba480bd2a6d7349a2f578244dbcee";

TEST(DownloadChecked, KeepsOnlyAFileWhoseFingerprintMatches) {
  test::HttpServer server([](const test::HttpRequest&) {
    test::HttpReply r;
    r.body = "zorzalcast";
    return r;
  });
  test::TempDir dir;
  const std::string path = dir.file("descarga");
  const std::string sum = kSum;
  std::string upper = sum;
  // The cast to unsigned char is needed because toupper is undefined for negative char values
  // other than EOF.
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    std::string fingerprint;
    bool kept;
  };
  // The cases share one path, so a refused download must also remove what an accepted one left
  // there: the third case starts with the second's file in place.
  for (const Case& c :
       {Case{sum, true}, Case{upper, true}, Case{std::string(64, '0'), false}, Case{"", false}}) {
    SCOPED_TRACE(c.fingerprint);
    auto r = DownloadChecked(server.url("/x"), c.fingerprint, path, nullptr);
    EXPECT_EQ(r.ok(), c.kept);
    EXPECT_EQ(std::filesystem::exists(path), c.kept);
    if (!c.kept) {
      EXPECT_EQ(r.error().text,
                "el archivo descargado está dañado (la huella no coincide); intenta de nuevo");
    }
  }
}

TEST(DownloadChecked, Sha256OfAKnownText) {
  test::TempDir dir;
  test::writeFile(dir.file("t"), "zorzalcast");
  EXPECT_EQ(sha256File(dir.file("t")).value(), kSum);
}

}  // namespace
}  // namespace zc
