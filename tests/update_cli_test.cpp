// zorzalcast-cli's cover, update-check and extract-patch end to end, against
// catalogue and update servers run by the test on loopback.

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "tests/support/cli.h"
#include "tests/support/httpserver.h"
#include "tests/support/tempdir.h"
#include "update/test_zip.h"

namespace zc {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

// The status check is an EXPECT, so a failed run still goes on to the parse, which throws when the
// output isn't JSON; gtest reports that as a failure too.
nlohmann::json parseJson(const test::CliOutcome& o) {
  EXPECT_EQ(o.status, 0) << o.err;
  return nlohmann::json::parse(o.out);
}

TEST(UpdateCli, CoverFromTheSecondCatalogue) {
  // The handler captures this by reference, so assigning a new answer between two runs changes
  // what the server sends without restarting it.
  std::string deezer = R"({"data":[]})";
  HttpServer server([&](const HttpRequest& r) {
    HttpReply reply;
    if (r.path == "/itunes/search") {
      // A result by another artist, which has to be turned down: both runs get it, and neither may
      // name it as the source.
      reply.body = R"({"results":[{"artistName":"Otra Banda","artworkUrl100":"http://127.0.0.1:1/x.jpg"}]})";
    } else if (r.path == "/deezer/search") {
      reply.body = deezer;
    } else if (r.path == "/tapa.jpg") {
      reply.body = "\xFF\xD8\xFF\xE0 tapa";
    } else {
      reply.status = 404;
      reply.reason = "Not Found";
    }
    return reply;
  });
  test::TempDir dir;
  const std::string song = dir.file("Los Jaivas - Mira Niñita.mp3");
  // 512 zero bytes hold no tag, so only the file name tells whose song it is.
  test::writeFile(song, std::string(512, '\0'));
  const std::string picture = dir.file("tapa.jpg");
  const std::vector<std::string> where = {"--itunes", server.url("/itunes"), "--deezer",
                                          server.url("/deezer")};

  auto args = std::vector<std::string>{"cover", song, "--out", picture};
  args.insert(args.end(), where.begin(), where.end());
  const auto miss = test::runCli(args);
  // Finding no cover is a normal outcome: status 0, an empty source, and no picture file left
  // behind.
  EXPECT_EQ(parseJson(miss), nlohmann::json({{"source", ""}, {"bytes", 0}}));
  EXPECT_FALSE(std::filesystem::exists(picture));
  EXPECT_EQ(server.hits("/itunes/search"), 1);
  EXPECT_EQ(server.hits("/deezer/search"), 1);

  // Each run is a new process, so a miss is only remembered within one.
  deezer = R"({"data":[{"artist":{"name":"Los Jaivas"},"album":{"cover_big":")" + server.url("/tapa.jpg") +
           R"("}}]})";
  const auto hit = test::runCli(args);
  // Nine bytes: the four of the JPEG marker, the blank and the four letters of "tapa".
  EXPECT_EQ(parseJson(hit), nlohmann::json({{"source", "Deezer"}, {"bytes", 9}}));
  const auto bytes = test::readFile(picture);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "\xFF\xD8\xFF\xE0 tapa");
}

TEST(UpdateCli, UpdateCheck) {
  std::string answer;
  HttpServer server([&](const HttpRequest&) {
    HttpReply reply;
    reply.body = answer;
    return reply;
  });
  const std::vector<std::string> args = {"update-check", "--endpoint", server.url("/actualizar.php")};

  // The patch address is a bare path and its hash is in capitals; the result must carry the path
  // joined to the server's root, not to /actualizar.php, and the hash in lower case. With no full
  // download in the answer, URL and SHA256 stay empty and Size 0.
  answer =
      R"({"ok":true,"hay":true,"version":"1.4","notas":[{"agregado":["Ecualizador"],"corregido":["Cortes"]}],
               "parche":{"url":"/p.zip","sha256":"AA","electron":""}})";
  EXPECT_EQ(parseJson(test::runCli(args)), nlohmann::json({{"Version", "1.4"},
                                                       {"URL", ""},
                                                       {"Notes", "• Ecualizador\n• Corregido: Cortes"},
                                                       {"Size", 0},
                                                       {"SHA256", ""},
                                                       {"PatchURL", server.url("/p.zip")},
                                                       {"PatchSHA256", "aa"}}));

  // The server still offers 1.4, so a program that is already 1.4 has nothing to update, and that
  // counts as success.
  auto newer = args;
  newer.insert(newer.end(), {"--version", "1.4"});
  EXPECT_EQ(parseJson(test::runCli(newer)), nlohmann::json({{"update", false}}));

  // A refusal gives status 1, with the server's own message on stderr and nothing on stdout.
  answer = R"({"ok":false,"error":"Servicio en mantenimiento"})";
  const auto refused = test::runCli(args);
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "Servicio en mantenimiento\n");
}

TEST(UpdateCli, ExtractPatch) {
  test::TempDir dir;
  const std::string program = test::fakeProgram(1048576);
  // The entry is in capitals while the manifest says "zorzalcast"; extraction must match them
  // regardless of case.
  test::writeZip(dir.file("ok.zip"),
                 {{"Parche.json", test::manifest("zorzalcast", "1.4")}, {"ZORZALCAST", program}});
  // The program alone, without its manifest, makes an incomplete patch.
  test::writeZip(dir.file("incompleto.zip"), {{"zorzalcast", program}});

  const auto ok = test::runCli({"extract-patch", dir.file("ok.zip"), dir.file("nuevo")});
  EXPECT_EQ(parseJson(ok), nlohmann::json({{"programa", "zorzalcast"}, {"version", "1.4"}, {"compat", "1.3"}}));
  EXPECT_EQ(std::filesystem::file_size(dir.file("nuevo")), program.size());

  const auto bad = test::runCli({"extract-patch", dir.file("incompleto.zip"), dir.file("otro")});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "el parche está incompleto\n");
  // A refused patch must not leave an output file.
  EXPECT_FALSE(std::filesystem::exists(dir.file("otro")));
}

}  // namespace
}  // namespace zc
