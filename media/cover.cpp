#include "media/cover.h"

#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "common/formenc.h"
#include "common/text.h"
#include "media/tags.h"

namespace zc {

namespace {

constexpr size_t kSearchLimit = 1 << 20;   // search answers
constexpr size_t kPictureLimit = 4 << 20;  // pictures

// Unicode simple lower case through the C.UTF-8 character table, which
// glibc always has; created once, read-only afterwards (thread-safe).
char32_t lowerRune(char32_t r) {
  static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + 32 : r;
  if (utf8 == static_cast<locale_t>(nullptr)) return r;
  return static_cast<char32_t>(towlower_l(static_cast<wint_t>(r), utf8));
}

std::string lowerUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) appendUtf8(out, lowerRune(decodeUtf8(s, i)));
  return out;
}

// The process-wide memory of online results: key -> picture, where an empty
// picture means "nothing found". Lives as long as the process; the lock is
// held only for the map access, never across a request.
struct CoverMemory {
  std::mutex mu;
  std::unordered_map<std::string, std::vector<uint8_t>> byKey;
};

CoverMemory& memory() {
  static CoverMemory m;
  return m;
}

// A string field of a catalogue entry: missing or null give "", any other
// type makes the whole answer unreadable.
bool stringField(const nlohmann::json& obj, const char* key, std::string& out) {
  out.clear();
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// Reads `body` as an object whose `arrayKey` lists the entries, and gives the
// first entry for which pick() returns an address.
template <class Pick>
Result<std::string> firstMatch(std::string_view body, const char* arrayKey, Pick pick) {
  const auto doc = nlohmann::json::parse(body, nullptr, false);
  if (doc.is_discarded() || !(doc.is_object() || doc.is_null())) return Fail("respuesta no válida");
  if (doc.is_null()) return Fail("sin resultados");
  const auto list = doc.find(arrayKey);
  if (list == doc.end() || list->is_null()) return Fail("sin resultados");
  if (!list->is_array()) return Fail("respuesta no válida");
  std::optional<std::string> found;
  for (const auto& entry : *list) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return Fail("respuesta no válida");
    std::optional<std::string> address;
    if (!pick(entry, address)) return Fail("respuesta no válida");
    if (address && !found) found = std::move(address);
  }
  if (!found) return Fail("sin resultados");
  return *found;
}

// A nested object field: missing or null give an empty object.
bool objectField(const nlohmann::json& obj, const char* key, nlohmann::json& out) {
  out = nlohmann::json::object();
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  out = *it;
  return true;
}

std::string searchTerm(std::string_view artist, std::string_view song) {
  std::string term(artist);
  term += ' ';
  term += song;
  return std::string(trimSpace(term));
}

}  // namespace

std::vector<std::string> words(std::string_view text) {
  // Spanish accents and the diaeresis fold to their plain letters, so that
  // "Beyoncé" and "Beyonce" are one word.
  static const std::unordered_map<char32_t, char32_t> kFold = {
      {U'á', U'a'}, {U'é', U'e'}, {U'í', U'i'}, {U'ó', U'o'}, {U'ú', U'u'}, {U'ñ', U'n'}, {U'ü', U'u'}};
  std::string folded;
  folded.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    char32_t r = lowerRune(decodeUtf8(text, i));
    if (const auto it = kFold.find(r); it != kFold.end()) r = it->second;
    appendUtf8(folded, r);
  }
  static const RE2 kWord("([\\p{L}\\p{Nd}]+)");
  std::vector<std::string> out;
  re2::StringPiece rest(folded);
  std::string w;
  while (RE2::FindAndConsume(&rest, kWord, &w)) out.push_back(w);
  return out;
}

bool sameArtist(std::string_view wanted, std::string_view found) {
  if (trimSpace(wanted).empty()) return true;
  const auto foundWords = words(found);
  const std::unordered_set<std::string> set(foundWords.begin(), foundWords.end());
  for (const auto& w : words(wanted)) {
    if (w.size() > 2 && set.count(w) > 0) return true;
  }
  return false;
}

Result<std::string> parseItunes(std::string_view body, std::string_view artist) {
  return firstMatch(body, "results", [&](const nlohmann::json& e, std::optional<std::string>& address) {
    std::string name, art;
    if (!stringField(e, "artistName", name) || !stringField(e, "artworkUrl100", art)) return false;
    if (!art.empty() && sameArtist(artist, name)) {
      // The thumbnail's address names its size; the same picture exists at 600 x 600.
      if (const size_t at = art.find("100x100bb"); at != std::string::npos) art.replace(at, 9, "600x600bb");
      address = std::move(art);
    }
    return true;
  });
}

Result<std::string> parseDeezer(std::string_view body, std::string_view artist) {
  return firstMatch(body, "data", [&](const nlohmann::json& e, std::optional<std::string>& address) {
    nlohmann::json album, who;
    std::string cover, name;
    if (!objectField(e, "album", album) || !objectField(e, "artist", who)) return false;
    if (!stringField(album, "cover_big", cover) || !stringField(who, "name", name)) return false;
    if (!cover.empty() && sameArtist(artist, name)) address = std::move(cover);
    return true;
  });
}

Result<std::vector<uint8_t>> httpBytes(const std::string& url, size_t limit, const HttpOptions& options) {
  auto r = httpGet(url, limit, options);
  if (!r) return r.error();
  if (r->status != 200) return Fail(statusText(r->status, r->reason));
  return std::vector<uint8_t>(r->body.begin(), r->body.end());
}

Result<std::string> itunesCoverURL(std::string_view artist, std::string_view song,
                                   const CoverServices& services) {
  const std::string query = encodeQuery(
      {{"entity", "song"}, {"limit", "5"}, {"media", "music"}, {"term", searchTerm(artist, song)}});
  auto body = httpBytes(services.itunes + "/search?" + query, kSearchLimit, services.http);
  if (!body) return body.error();
  return parseItunes(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), artist);
}

Result<std::string> deezerCoverURL(std::string_view artist, std::string_view song,
                                   const CoverServices& services) {
  const std::string query = encodeQuery({{"limit", "5"}, {"q", searchTerm(artist, song)}});
  auto body = httpBytes(services.deezer + "/search?" + query, kSearchLimit, services.http);
  if (!body) return body.error();
  return parseDeezer(std::string_view(reinterpret_cast<const char*>(body->data()), body->size()), artist);
}

FoundCover FindCover(const Item& item, const CoverServices& services) {
  Tags tags = ReadTags(item.Path, true);
  if (!tags.picture.empty()) return {std::move(tags.picture), std::string(kCoverFromFile)};

  const std::string key = lowerUtf8(item.Artist) + "|" + lowerUtf8(item.Song);
  {
    CoverMemory& m = memory();
    std::lock_guard lock(m.mu);
    if (const auto it = m.byKey.find(key); it != m.byKey.end()) {
      if (it->second.empty()) return {};
      return {it->second, std::string(kCoverFromMemory)};
    }
  }

  std::string source(kCoverFromItunes);
  auto address = itunesCoverURL(item.Artist, item.Song, services);
  if (!address) {
    source = kCoverFromDeezer;
    address = deezerCoverURL(item.Artist, item.Song, services);
  }
  std::vector<uint8_t> picture;
  if (address) {
    // A failed download ends the look-up: the other catalogue is not asked.
    if (auto bytes = httpBytes(address.value(), kPictureLimit, services.http))
      picture = std::move(bytes.value());
  }
  {
    CoverMemory& m = memory();
    std::lock_guard lock(m.mu);
    m.byKey[key] = picture;
  }
  if (picture.empty()) return {};
  return {std::move(picture), std::move(source)};
}

}  // namespace zc
