/*
 * Checks the cover look-up in two layers: tables of inputs for word splitting, artist matching and
 * answer parsing, then FindCover as a whole against a local HTTP server that plays both catalogues
 * and their picture store. The memory of finds and misses belongs to the process and outlives each
 * test, so the tests use different artists and songs; reusing a pair could turn an expected
 * request into a remembered answer. Request counts are the main evidence of whether memory or the
 * network answered.
 */
#include "media/cover.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/httpserver.h"
#include "tests/support/tempdir.h"

namespace zc {
namespace {

using test::HttpReply;
using test::HttpRequest;
using test::HttpServer;

TEST(CoverWords, FoldingAndSplitting) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  };
  // The fold table holds the acute vowels, ñ and ü, not ö, so "Mötley Crüe" keeps its ö and loses
  // its ü. The vectors are compared whole, so order and count matter as well.
  const Case cases[] = {
      {"Beyoncé", {"beyonce"}},
      {"AC/DC", {"ac", "dc"}},
      {"  Ñandú & Los Pingüinos ", {"nandu", "los", "pinguinos"}},
      {"ÁÉÍÓÚ", {"aeiou"}},
      {"Sigur Rós", {"sigur", "ros"}},  // ó folds, other accents would stay
      {"Mötley Crüe", {"mötley", "crue"}},
      {"Blink-182", {"blink", "182"}},
      {"ΑΒΓ Дом", {"αβγ", "дом"}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(words(c.text), c.words);
  }
}

TEST(CoverWords, SameArtist) {
  struct Case {
    const char* wanted;
    const char* found;
    bool same;
  };
  // Length is counted in bytes and must exceed two, so "U2" does not match even itself, while
  // "los" with three bytes is enough. A blank wanted name passes before any word is compared.
  const Case cases[] = {
      {"Beyoncé", "Beyonce", true},
      {"BEYONCE", "Beyoncé feat. Jay-Z", true},
      {"AC/DC", "AC/DC", false},  // "ac" and "dc" are too short to count
      {"", "Cualquiera", true},
      {" \t", "Cualquiera", true},
      {"Los Prisioneros", "Prisioneros", true},
      {"Los Prisioneros", "Los Bunkers", true},  // one shared word of three bytes is enough
      {"Soda Stereo", "Gustavo Cerati", false},
      {"U2", "U2", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.wanted) + " / " + c.found);
    EXPECT_EQ(sameArtist(c.wanted, c.found), c.same);
  }
}

TEST(CoverParse, CatalogueAnswers) {
  struct Case {
    const char* name;
    bool itunes;
    const char* body;
    const char* artist;
    // A row sets either address or error and leaves the other null; the loop below picks its
    // checks by this field.
    const char* address;  // nullptr: an error
    const char* error;
  };
  // In the first row, entry one has the wrong artist and entry two no picture, so entry three wins
  // and entry four is ignored. Its address contains the size twice and just the first is replaced.
  // A Deezer error object has no "data" list, which counts as no match and not as an unreadable
  // answer.
  const Case cases[] = {
      {"first matching entry with a picture, size rewritten once", true,
       R"({"results":[{"artistName":"Otro","artworkUrl100":"http://x/a/100x100bb.jpg"},
                      {"artistName":"Shakira","artworkUrl100":""},
                      {"artistName":"Shakira","artworkUrl100":"http://x/100x100bb/100x100bb.jpg"},
                      {"artistName":"Shakira","artworkUrl100":"http://x/third.jpg"}]})",
       "Shakira", "http://x/600x600bb/100x100bb.jpg", nullptr},
      {"no matching artist", true, R"({"results":[{"artistName":"Otro","artworkUrl100":"http://x/a.jpg"}]})",
       "Shakira", nullptr, "sin resultados"},
      {"empty list", true, R"({"resultCount":0,"results":[]})", "Shakira", nullptr, "sin resultados"},
      {"not JSON", true, "<html>", "Shakira", nullptr, "respuesta no válida"},
      {"blank artist takes the first picture", true,
       R"({"results":[{"artistName":"A","artworkUrl100":""},{"artistName":"B","artworkUrl100":"http://x/b.jpg"}]})",
       "", "http://x/b.jpg", nullptr},
      {"deezer nested fields, address unchanged", false,
       R"({"data":[{"artist":{"name":"Otro"},"album":{"cover_big":"http://d/o.jpg"}},
                   {"artist":{"name":"Beyonce"},"album":{"cover_big":"http://d/100x100bb.jpg"}}]})",
       "Beyoncé", "http://d/100x100bb.jpg", nullptr},
      {"deezer entry without album", false, R"({"data":[{"artist":{"name":"Beyonce"}}]})", "Beyoncé", nullptr,
       "sin resultados"},
      {"deezer error object", false, R"({"error":{"type":"Exception","code":4}})", "X", nullptr,
       "sin resultados"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = c.itunes ? parseItunes(c.body, c.artist) : parseDeezer(c.body, c.artist);
    if (c.address != nullptr) {
      // ASSERT leaves the test at once, so value() is not reached on a result that holds an error.
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(r.value(), c.address);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
    }
  }
}

// A stand-in for both catalogues and their picture store. Answers are keyed
// by the search term as it arrives in the query.
class Catalogues {
 public:
  // The handler captures this, so the object has to stay at one address while the server runs. The
  // two path prefixes let one server tell the catalogues apart: FindCover adds "/search" to each.
  Catalogues() : server_([this](const HttpRequest& r) { return answer(r); }) {
    services.itunes = server_.url("/itunes");
    services.deezer = server_.url("/deezer");
    services.http.timeout = std::chrono::seconds(5);
  }

  std::map<std::string, std::string> itunes;  // term (form-encoded) -> body
  std::map<std::string, std::string> deezer;
  std::map<std::string, std::string> pictures;  // path -> bytes
  int searchStatus = 200;                       // what both searches answer with, when not 200
  CoverServices services;

  std::string url(const std::string& path) const { return server_.url(path); }
  size_t requestCount() const { return server_.requests().size(); }
  std::vector<HttpRequest> requests() const { return server_.requests(); }

 private:
  // The forced status is tested first, so it overrides both searches while pictures are still
  // served. A path that is neither a search nor a known picture gets 404, which FindCover sees as
  // a failed download.
  HttpReply answer(const HttpRequest& r) {
    HttpReply reply;
    auto search = [&](const std::map<std::string, std::string>& bodies, const std::string& termKey) {
      const size_t at = r.query.find(termKey + "=");
      // Takes everything up to the end of the query, which works because the term is the last
      // parameter in both searches: "limit=5&q=Beyonc%C3%A9+Halo" gives "Beyonc%C3%A9+Halo".
      const std::string term = at == std::string::npos ? "" : r.query.substr(at + termKey.size() + 1);
      const auto it = bodies.find(term);
      // An unknown term gets empty lists under both names, so either parser reads it as a genuine
      // "no match" and not as an error.
      reply.body = it != bodies.end() ? it->second : R"({"results":[],"data":[]})";
    };
    if (searchStatus != 200 && r.path.ends_with("/search")) {
      reply.status = searchStatus;
      reply.reason = "Service Unavailable";
    } else if (r.path == "/itunes/search") {
      search(itunes, "term");
    } else if (r.path == "/deezer/search") {
      search(deezer, "q");
    } else if (const auto it = pictures.find(r.path); it != pictures.end()) {
      reply.body = it->second;
    } else {
      reply.status = 404;
      reply.reason = "Not Found";
    }
    return reply;
  }

  // Declared last, so it is built after the maps that answer() reads and destroyed before them.
  HttpServer server_;
};

// Artist and song together form the search term and, in lower case, the key in the cover memory.
Item item(const std::string& artist, const std::string& song) {
  Item i;
  i.Path = "/nonexistent/" + artist + " - " + song + ".mp3";  // no file, so no tag picture
  i.Artist = artist;
  i.Song = song;
  return i;
}

TEST(FindCover, ItunesFindIsRememberedForLaterPlays) {
  Catalogues cat;
  cat.itunes["Los+Tigres+Contrabando"] = R"({"results":[{"artistName":"Otra Banda","artworkUrl100":")" +
                                         cat.url("/img/otro/100x100bb.jpg") +
                                         R"("},{"artistName":"Los Tigres del Norte","artworkUrl100":")" +
                                         cat.url("/img/tigres/100x100bb.jpg") + R"("}]})";
  // Stored under the 600x600 path alone, so finding it proves that the thumbnail address was
  // rewritten before the download.
  cat.pictures["/img/tigres/600x600bb.jpg"] = "JPEG-TIGRES";

  const FoundCover first = FindCover(item("Los Tigres", "Contrabando"), cat.services);
  EXPECT_EQ(first.source, "iTunes");
  EXPECT_EQ(std::string(first.picture.begin(), first.picture.end()), "JPEG-TIGRES");
  const auto asked = cat.requests();
  // One search and one download: a match in iTunes means Deezer is not asked.
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].query, "entity=song&limit=5&media=music&term=Los+Tigres+Contrabando");
  EXPECT_EQ(asked[0].headers.at("user-agent"), "Zorzalcast/1.3.9");

  // Same artist and song in other letter case: from memory, nothing asked.
  const FoundCover again = FindCover(item("LOS TIGRES", "contrabando"), cat.services);
  EXPECT_EQ(again.source, "caché");
  EXPECT_EQ(again.picture, first.picture);
  EXPECT_EQ(cat.requestCount(), 2u);
}

TEST(FindCover, ItunesMissThenDeezer) {
  Catalogues cat;
  // The choir shares no word with "Beyoncé", so this entry with a picture still counts as no match
  // and the search moves on to Deezer.
  cat.itunes["Beyonc%C3%A9+Halo"] =
      R"({"results":[{"artistName":"Coro Infantil","artworkUrl100":")" + cat.url("/img/coro.jpg") + R"("}]})";
  cat.deezer["Beyonc%C3%A9+Halo"] = R"({"data":[{"artist":{"name":"Beyonce"},"album":{"cover_big":")" +
                                    cat.url("/img/halo.jpg") + R"("}}]})";
  cat.pictures["/img/halo.jpg"] = "PNG-HALO";

  const FoundCover found = FindCover(item("Beyoncé", "Halo"), cat.services);
  EXPECT_EQ(found.source, "Deezer");
  EXPECT_EQ(std::string(found.picture.begin(), found.picture.end()), "PNG-HALO");
  const auto asked = cat.requests();
  // The iTunes search, the Deezer search and the picture.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].path, "/deezer/search");
  EXPECT_EQ(asked[1].query, "limit=5&q=Beyonc%C3%A9+Halo");
}

TEST(FindCover, OnlyRealMissesAreRemembered) {
  Catalogues cat;
  // AC/DC never matches a catalogue entry: both are asked, both say no match.
  cat.itunes["AC%2FDC+Thunderstruck"] =
      R"({"results":[{"artistName":"AC/DC","artworkUrl100":")" + cat.url("/img/acdc.jpg") + R"("}]})";
  // "ac" and "dc" are too short to match the iTunes entry, and Deezer answers with its default
  // empty list. Two real misses are what FindCover needs to remember one.
  const FoundCover acdc = FindCover(item("AC/DC", "Thunderstruck"), cat.services);
  EXPECT_TRUE(acdc.picture.empty());
  EXPECT_EQ(acdc.source, "");
  EXPECT_EQ(cat.requestCount(), 2u);
  // That answer holds for the rest of the run.
  EXPECT_TRUE(FindCover(item("ac/dc", "THUNDERSTRUCK"), cat.services).picture.empty());
  EXPECT_EQ(cat.requestCount(), 2u);

  // iTunes gives an address that answers 404: no picture, and Deezer is not
  // asked; but a failed download is no answer, so the next play asks again.
  cat.itunes["Roto+Tema"] = R"({"results":[{"artistName":"Roto","artworkUrl100":")" +
                            cat.url("/img/roto/100x100bb.jpg") + R"("}]})";
  cat.deezer["Roto+Tema"] =
      R"({"data":[{"artist":{"name":"Roto"},"album":{"cover_big":")" + cat.url("/img/dz.jpg") + R"("}}]})";
  // Deezer could deliver this picture, so the empty result below shows that it was not tried.
  cat.pictures["/img/dz.jpg"] = "DZ";
  EXPECT_TRUE(FindCover(item("Roto", "Tema"), cat.services).picture.empty());
  auto asked = cat.requests();
  // The two searches for AC/DC, then one iTunes search and one failed download.
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[3].path, "/img/roto/600x600bb.jpg");
  cat.pictures["/img/roto/600x600bb.jpg"] = "ROTO";
  const FoundCover roto = FindCover(item("Roto", "Tema"), cat.services);
  EXPECT_EQ(std::string(roto.picture.begin(), roto.picture.end()), "ROTO");
  // Search and download both ran again, since the failure left neither a picture nor a miss
  // behind.
  EXPECT_EQ(cat.requestCount(), 6u);
}

TEST(FindCover, ANetworkFailureIsAskedAgainLater) {
  Catalogues cat;
  cat.itunes["Temprano+Alba"] = R"({"results":[{"artistName":"Temprano","artworkUrl100":")" +
                                cat.url("/img/alba.jpg") + R"("}]})";
  cat.pictures["/img/alba.jpg"] = "ALBA";

  // Started before the network was up: nobody answers at all.
  CoverServices offline = cat.services;
  offline.itunes = "http://127.0.0.1:1";
  offline.deezer = "http://127.0.0.1:1";
  EXPECT_TRUE(FindCover(item("Temprano", "Alba"), offline).picture.empty());
  // The catalogues answer with an error status.
  cat.searchStatus = 503;
  EXPECT_TRUE(FindCover(item("Temprano", "Alba"), cat.services).picture.empty());
  // Both requests come from the 503 round, where an iTunes error still leads on to Deezer; the
  // offline round never reached this server.
  EXPECT_EQ(cat.requestCount(), 2u);

  cat.searchStatus = 200;
  const FoundCover found = FindCover(item("Temprano", "Alba"), cat.services);
  // Had either failed round been stored as a miss, FindCover would return here with an empty
  // source and no request.
  EXPECT_EQ(found.source, "iTunes");
  EXPECT_EQ(std::string(found.picture.begin(), found.picture.end()), "ALBA");
}

TEST(FindCover, MemoryKeepsThe64MostRecentlyUsedPictures) {
  Catalogues cat;
  // Registers a band's answer and picture and returns its item; calling it again for the same
  // number just rewrites the same entries. The number is part of the word, so "Banda1" does not
  // match "Banda10".
  const auto song = [&](int i) {
    const std::string band = "Banda" + std::to_string(i);
    cat.itunes[band + "+Tema"] = R"({"results":[{"artistName":")" + band + R"(","artworkUrl100":")" +
                                 cat.url("/img/" + band + ".jpg") + R"("}]})";
    cat.pictures["/img/" + band + ".jpg"] = "P" + std::to_string(i);
    return item(band, "Tema");
  };
  // Sixty-four new finds fill the memory to its capacity and push out whatever earlier tests left
  // there.
  for (int i = 0; i < 64; ++i) ASSERT_EQ(FindCover(song(i), cat.services).source, "iTunes") << i;
  // A search and a download for each of the 64 songs.
  ASSERT_EQ(cat.requestCount(), 128u);
  // A hit moves the entry to the front, which leaves Banda1 as the oldest.
  EXPECT_EQ(FindCover(song(0), cat.services).source, "caché");  // now the most recent

  ASSERT_EQ(FindCover(song(64), cat.services).source, "iTunes");  // the 65th pushes out Banda1
  EXPECT_EQ(cat.requestCount(), 130u);
  EXPECT_EQ(FindCover(song(0), cat.services).source, "caché");
  EXPECT_EQ(FindCover(song(2), cat.services).source, "caché");
  EXPECT_EQ(cat.requestCount(), 130u);
  // Banda1 was dropped, so it costs a search and a download again, taking the count from 130 to
  // 132.
  const FoundCover again = FindCover(song(1), cat.services);
  EXPECT_EQ(again.source, "iTunes");
  EXPECT_EQ(std::string(again.picture.begin(), again.picture.end()), "P1");
  EXPECT_EQ(cat.requestCount(), 132u);
}

TEST(FindCover, TagPictureComesFirstAndIsNotRemembered) {
  Catalogues cat;
  test::TempDir dir;
  // An ID3v2.3 tag with one APIC frame.
  const std::string picture = "\x89PNG-de-la-etiqueta";
  // The explicit length keeps the embedded zeros: a text encoding byte, the zero-terminated MIME
  // type, the picture type and an empty description make 13 bytes before the picture.
  std::string apic = std::string("\0image/png\0\x03\0", 13) + picture;
  std::string frame = "APIC";
  // An ID3v2.3 frame size is a plain big-endian number of 8 bits per byte and leaves out the
  // frame's own header.
  for (int shift = 24; shift >= 0; shift -= 8) frame += static_cast<char>((apic.size() >> shift) & 0xFF);
  frame += std::string("\0\0", 2) + apic;
  std::string tag = std::string("ID3\x03\0\0", 6);
  // The tag size carries 7 bits per byte and excludes the 10-byte tag header. With 19 picture
  // bytes the frame content is 32 and the whole frame 42, so the last size byte is 42.
  for (int shift = 21; shift >= 0; shift -= 7) tag += static_cast<char>((frame.size() >> shift) & 0x7F);
  const std::string path = dir.file("Tagged - Song.mp3");
  test::writeFile(path, tag + frame + std::string(256, '\0'));

  Item tagged = item("Tagged", "Song");
  tagged.Path = path;
  const FoundCover found = FindCover(tagged, cat.services);
  EXPECT_EQ(found.source, "archivo");
  EXPECT_EQ(std::string(found.picture.begin(), found.picture.end()), picture);
  // A tag picture returns before the memory or a catalogue is consulted.
  EXPECT_EQ(cat.requestCount(), 0u);

  // The same song from a file without a picture goes online: the tag's
  // picture was not put in the memory.
  FindCover(item("Tagged", "Song"), cat.services);
  // Both catalogues were searched and found nothing; a remembered tag picture would have left the
  // count at 0.
  EXPECT_EQ(cat.requestCount(), 2u);
}

TEST(FindCover, HttpBytesStatusAndLimit) {
  Catalogues cat;
  cat.pictures["/img/big.jpg"] = std::string(1000, 'b');
  // The 1000-byte body is cut to the limit and still counts as success, unlike a status other than
  // 200, which becomes an error below.
  auto cut = httpBytes(cat.url("/img/big.jpg"), 10, cat.services.http);
  ASSERT_TRUE(cut) << cut.error().text;
  EXPECT_EQ(cut->size(), 10u);
  auto missing = httpBytes(cat.url("/img/none.jpg"), 10, cat.services.http);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "404 Not Found");
}

}  // namespace
}  // namespace zc
