#pragma once

// Cover pictures for the track that starts: from the file's own tag, from a
// memory of earlier online results, or from the iTunes and Deezer search
// services. Online results count only when the catalogue's artist shares a
// word with the track's, so that a common song title does not bring in a
// stranger's album.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "media/item.h"
#include "net/http.h"

namespace zc {

// Where a picture came from.
inline constexpr std::string_view kCoverFromFile = "archivo";
inline constexpr std::string_view kCoverFromMemory = "caché";
inline constexpr std::string_view kCoverFromItunes = "iTunes";
inline constexpr std::string_view kCoverFromDeezer = "Deezer";

// The catalogues asked and the client that asks them. Tests and the CLI point
// the addresses at their own servers.
struct CoverServices {
  std::string itunes = "https://itunes.apple.com";  // its "/search" is asked
  std::string deezer = "https://api.deezer.com";    // likewise
  HttpOptions http = coverHttpOptions();

  static HttpOptions coverHttpOptions() {
    HttpOptions o;
    o.timeout = std::chrono::seconds(8);
    return o;
  }
};

struct FoundCover {
  std::vector<uint8_t> picture;  // empty: none found
  std::string source;            // one of the names above; empty with no picture
};

// Blocking, with network requests: call it on a worker thread. Any thread;
// several may run at once. Online finds (the 64 most recently used pictures)
// and songs that neither catalogue matched are remembered for the life of the
// process, never a tag's picture; a remembered miss asks nothing. A failure
// (network, status, a picture that did not download) is not remembered: the
// next play of the song asks again.
FoundCover FindCover(const Item& item, const CoverServices& services = CoverServices{});

// The address of a matching picture in each catalogue, or an error
// ("sin resultados" when no entry fits).
Result<std::string> itunesCoverURL(std::string_view artist, std::string_view song,
                                   const CoverServices& services = CoverServices{});
Result<std::string> deezerCoverURL(std::string_view artist, std::string_view song,
                                   const CoverServices& services = CoverServices{});

// The first entry with a picture whose artist passes sameArtist. iTunes
// addresses are turned from the 100 x 100 thumbnail to the 600 x 600 picture.
Result<std::string> parseItunes(std::string_view body, std::string_view artist);
Result<std::string> parseDeezer(std::string_view body, std::string_view artist);

// One GET; a status other than 200 fails with its status text; the body is
// cut at `limit` bytes without an error.
Result<std::vector<uint8_t>> httpBytes(const std::string& url, size_t limit,
                                       const HttpOptions& options = CoverServices::coverHttpOptions());

// True when `wanted` is blank, or when one of its words longer than two bytes
// is a word of `found`.
bool sameArtist(std::string_view wanted, std::string_view found);

// Lower case, Spanish accents and ü folded, split into runs of letters and
// digits (any script); everything else separates.
std::vector<std::string> words(std::string_view text);

}  // namespace zc
