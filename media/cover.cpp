#include "media/cover.h"

#include <locale.h>
#include <re2/re2.h>
#include <wctype.h>

#include <list>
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
constexpr const char* kNoMatch = "sin resultados";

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

// A least-recently-used map: find() and put() make an entry the newest;
// put() beyond the capacity drops the oldest.
template <class V>
class LruMap {
 public:
  explicit LruMap(size_t capacity) : capacity_(capacity) {}

  const V* find(const std::string& key) {
    const auto it = at_.find(key);
    if (it == at_.end()) return nullptr;
    order_.splice(order_.begin(), order_, it->second);
    return &it->second->second;
  }
  void put(const std::string& key, V value) {
    if (const auto it = at_.find(key); it != at_.end()) {
      it->second->second = std::move(value);
      order_.splice(order_.begin(), order_, it->second);
      return;
    }
    order_.emplace_front(key, std::move(value));
    at_.emplace(key, order_.begin());
    if (order_.size() > capacity_) {
      at_.erase(order_.back().first);
      order_.pop_back();
    }
  }
  void erase(const std::string& key) {
    if (const auto it = at_.find(key); it != at_.end()) {
      order_.erase(it->second);
      at_.erase(it);
    }
  }

 private:
  using Entry = std::pair<std::string, V>;
  size_t capacity_;
  std::list<Entry> order_;  // newest first
  std::unordered_map<std::string, typename std::list<Entry>::iterator> at_;
};

// The process-wide memory of online results: pictures found, and songs both
// catalogues answered "no match" for. Network failures are never remembered
// (a station started before its network is up still gets its covers), and
// both parts are bounded, least recently used out: a picture is up to 4 MiB
// and the program runs for days. The lock is held only for the map access,
// never across a request.
struct CoverMemory {
  static constexpr size_t kPictures = 64;
  static constexpr size_t kMisses = 4096;  // a key each: a few hundred KiB at most

  std::mutex mu;
  LruMap<std::vector<uint8_t>> pictures{kPictures};
  LruMap<bool> misses{kMisses};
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
  if (doc.is_null()) return Fail(kNoMatch);
  const auto list = doc.find(arrayKey);
  if (list == doc.end() || list->is_null()) return Fail(kNoMatch);
  if (!list->is_array()) return Fail("respuesta no válida");
  std::optional<std::string> found;
  for (const auto& entry : *list) {
    if (entry.is_null()) continue;
    if (!entry.is_object()) return Fail("respuesta no válida");
    std::optional<std::string> address;
    if (!pick(entry, address)) return Fail("respuesta no válida");
    if (address && !found) found = std::move(address);
  }
  if (!found) return Fail(kNoMatch);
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
    if (const auto* picture = m.pictures.find(key)) return {*picture, std::string(kCoverFromMemory)};
    if (m.misses.find(key) != nullptr) return {};
  }

  std::string source(kCoverFromItunes);
  auto address = itunesCoverURL(item.Artist, item.Song, services);
  // Both catalogues answered and neither has the song: worth remembering.
  // An error of either (no network, a status, a cut answer) is not.
  bool noMatch = false;
  if (!address) {
    const bool itunesNoMatch = address.error().text == kNoMatch;
    source = kCoverFromDeezer;
    address = deezerCoverURL(item.Artist, item.Song, services);
    noMatch = !address && itunesNoMatch && address.error().text == kNoMatch;
  }
  std::vector<uint8_t> picture;
  if (address) {
    // A failed download ends the look-up: the other catalogue is not asked.
    if (auto bytes = httpBytes(address.value(), kPictureLimit, services.http))
      picture = std::move(bytes.value());
  }
  if (!picture.empty() || noMatch) {
    CoverMemory& m = memory();
    std::lock_guard lock(m.mu);
    if (noMatch) {
      m.misses.put(key, true);
    } else {
      m.misses.erase(key);
      m.pictures.put(key, picture);
    }
  }
  if (picture.empty()) return {};
  return {std::move(picture), std::move(source)};
}

}  // namespace zc
