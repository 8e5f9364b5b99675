/*
 * Asks the update service for a newer version and turns its JSON into an offer. CheckUpdate()
 * builds the query and fetches the answer; parseUpdate() checks the field types, compares versions
 * with newerVersion() and fills an UpdateInfo. There are three outcomes: an offer, an empty
 * optional for no update, or an error with text for the user. No state is kept between calls.
 */
#include "update/check.h"

#include <charconv>
#include <nlohmann/json.hpp>
#include <vector>

#include "common/formenc.h"

namespace zc {

namespace {

// The most bytes httpGet() is asked to accept: 1 << 20 is 1048576.
constexpr size_t kAnswerLimit = 1 << 20;
constexpr size_t kMaxNoteLines = 12;
constexpr const char* kUnexpected = "respuesta inesperada del servidor";

using Json = nlohmann::json;

// Readers for the answer's fields: a missing or null field keeps the default,
// a field of another type makes the whole answer unexpected.
bool readString(const Json& obj, const char* key, std::string& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

bool readBool(const Json& obj, const char* key, bool& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_boolean()) return false;
  out = it->get<bool>();
  return true;
}

bool readInt64(const Json& obj, const char* key, int64_t& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  // The JSON library stores non-negative integers as unsigned, and is_number_integer() is true for
  // them too, so this branch must come first. A value above INT64_MAX is refused instead of
  // wrapping to a negative; 1.5 is a float and fails the later test.
  if (it->is_number_unsigned()) {
    if (it->get<uint64_t>() > static_cast<uint64_t>(INT64_MAX)) return false;
    out = static_cast<int64_t>(it->get<uint64_t>());
    return true;
  }
  if (!it->is_number_integer()) return false;
  out = it->get<int64_t>();
  return true;
}

// An object field; out stays null when it is missing or null.
bool readObject(const Json& obj, const char* key, const Json*& out) {
  out = nullptr;
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_object()) return false;
  // Points into obj, without a copy: it is valid only while the parsed document lives and is not
  // changed.
  out = &*it;
  return true;
}

// Appends to out. A null element becomes an empty string, while an element of another type fails
// the whole list, possibly after some were already added.
bool readStrings(const Json& obj, const char* key, std::vector<std::string>& out) {
  const auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return true;
  if (!it->is_array()) return false;
  for (const auto& s : *it) {
    if (s.is_null()) {
      out.emplace_back();
    } else if (s.is_string()) {
      out.push_back(s.get<std::string>());
    } else {
      return false;
    }
  }
  return true;
}

// Changes A to Z only, whatever the locale, so a hexadecimal fingerprint ends up in one form:
// ABCDEF becomes abcdef.
std::string lowerAscii(std::string s) {
  for (auto& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

// "https://host:port" of an address, without user information.
std::string origin(std::string_view url) {
  const size_t scheme = url.find("://");
  // Without a scheme there is nothing to build on, and the caller's relative address stays
  // relative.
  if (scheme == std::string_view::npos) return "";
  const size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string_view::npos) end = url.size();
  std::string_view host = url.substr(start, end - start);
  // Cuts at the last @, so one inside the user information does not end up in the host. The port
  // stays.
  if (const size_t at = host.rfind('@'); at != std::string_view::npos) host.remove_prefix(at + 1);
  return std::string(url.substr(0, scheme)) + "://" + std::string(host);
}

// A version part as a decimal integer; anything else counts as 0.
int64_t versionPart(std::string_view s) {
  // from_chars() accepts a minus sign but no plus, so one leading plus is removed first.
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The number must use up the whole part: 9beta counts as 0, not 9. An empty part and one too
  // large for int64_t also give 0.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// Splits at the dots after dropping a single leading v, and always returns at least one part.
// v1.4.0 gives 1, 4, 0; 1.3.beta gives 1, 3, 0; an empty text gives just 0.
std::vector<int64_t> versionParts(std::string_view v) {
  if (!v.empty() && v[0] == 'v') v.remove_prefix(1);
  std::vector<int64_t> parts;
  for (;;) {
    const size_t dot = v.find('.');
    parts.push_back(versionPart(v.substr(0, dot)));
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts;
}

}  // namespace

std::string UpdateService::DefaultUpdateEndpoint() { return ZC_UPDATE_URL; }

bool newerVersion(std::string_view offered, std::string_view running) {
  const auto a = versionParts(offered);
  const auto b = versionParts(running);
  for (size_t i = 0; i < std::max(a.size(), b.size()); ++i) {
    const int64_t x = i < a.size() ? a[i] : 0;
    const int64_t y = i < b.size() ? b[i] : 0;
    if (x != y) return x > y;
  }
  return false;
}

Result<std::optional<UpdateInfo>> parseUpdate(std::string_view body, std::string_view version,
                                              std::string_view endpoint) {
  // With exceptions off, malformed text comes back as a discarded value, tested on the next line.
  const Json doc = Json::parse(body, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return Fail(kUnexpected);

  // Missing fields keep these defaults, so an answer without hay means no update.
  bool ok = false, hay = false;
  std::string offered, error;
  const Json* installer = nullptr;
  const Json* patch = nullptr;
  if (!readBool(doc, "ok", ok) || !readBool(doc, "hay", hay) || !readString(doc, "version", offered) ||
      !readString(doc, "error", error) || !readObject(doc, "instalador", installer) ||
      !readObject(doc, "parche", patch)) {
    return Fail(kUnexpected);
  }
  std::vector<std::string> lines;
  if (const auto notes = doc.find("notas"); notes != doc.end() && !notes->is_null()) {
    if (!notes->is_array()) return Fail(kUnexpected);
    for (const auto& n : *notes) {
      // A null note is skipped, but a wrong type anywhere in the notes rejects the answer, even
      // when no update would be offered.
      if (n.is_null()) continue;
      if (!n.is_object()) return Fail(kUnexpected);
      std::string noteVersion;  // read for its type only; not shown
      std::vector<std::string> added, fixed;
      if (!readString(n, "version", noteVersion) || !readStrings(n, "agregado", added) ||
          !readStrings(n, "corregido", fixed)) {
        return Fail(kUnexpected);
      }
      for (const auto& a : added) lines.push_back("• " + a);
      for (const auto& f : fixed) lines.push_back("• Corregido: " + f);
    }
  }
  UpdateInfo info;
  std::string url, sha;
  int64_t size = 0;
  if (installer != nullptr && (!readString(*installer, "url", url) || !readInt64(*installer, "tam", size) ||
                               !readString(*installer, "sha256", sha))) {
    return Fail(kUnexpected);
  }
  std::string patchURL, patchSha, electron;
  if (patch != nullptr && (!readString(*patch, "url", patchURL) || !readString(*patch, "sha256", patchSha) ||
                           !readString(*patch, "electron", electron))) {
    return Fail(kUnexpected);
  }

  // Decided only after all fields passed their type checks. The service's own error text wins; ok
  // false without a text falls through and is read as usual.
  if (!ok && !error.empty()) return Fail(error);
  // hay alone is not enough: the offered version must also be later than the running one, so the
  // same or an older version is never offered.
  if (!hay || !newerVersion(offered, version)) return std::optional<UpdateInfo>();

  info.Version = offered;
  // An installer or a patch without a fingerprint is never offered: nothing
  // downloaded is used unchecked.
  if (!url.empty() && !sha.empty()) {
    info.URL = url;
    info.Size = size;
    info.SHA256 = lowerAscii(sha);
  }
  // An empty electron field accepts the patch; otherwise it must contain this program's name.
  if (!patchURL.empty() && !patchSha.empty() &&
      (electron.empty() || electron.find("zorzalcast") != std::string::npos)) {
    info.PatchURL = patchURL;
    info.PatchSHA256 = lowerAscii(patchSha);
  }
  // A newer version with nothing usable to download is reported as an error, so it is not mistaken
  // for being up to date.
  if (info.URL.empty() && info.PatchURL.empty()) {
    return Fail("hay versión " + offered + " pero sin archivo para descargar");
  }
  // The mark comes on top of the limit: 15 lines become the first 12 plus the ellipsis, 13 in all.
  if (lines.size() > kMaxNoteLines) {
    lines.resize(kMaxNoteLines);
    lines.push_back("…");
  }
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) info.Notes += '\n';
    info.Notes += lines[i];
  }
  // Runs after the emptiness test so that empty addresses stay empty. The endpoint's directory is
  // dropped, so /p/x.zip lands at the root of its host.
  for (std::string* address : {&info.URL, &info.PatchURL}) {
    if (!address->empty() && (*address)[0] == '/') *address = origin(endpoint) + *address;
  }
  return std::optional<UpdateInfo>(std::move(info));
}

Result<std::optional<UpdateInfo>> CheckUpdate(std::string_view version, const UpdateService& service) {
  const std::string query = encodeQuery({{"app", "zorzalcast"}, {"v", std::string(version)}});
  const std::string url =
      service.endpoint + (service.endpoint.find('?') == std::string::npos ? "?" : "&") + query;
  auto response = httpGet(url, kAnswerLimit, service.http);
  // Every transport failure gives this one text, including a redirect refused by the keepHttps
  // option.
  if (!response) return Fail("sin conexión con el servidor");
  if (response->status != 200) {
    return Fail("el servidor respondió " + statusText(response->status, response->reason));
  }
  return parseUpdate(response->body, version, service.endpoint);
}

}  // namespace zc
