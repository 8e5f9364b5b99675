/*
 * Asks a streaming server for its listener figures and shown title, and holds the text functions
 * that compare or adapt titles. The worker thread loops in run(): ask() fetches a page, the
 * matching parser turns the body into a ServerReading or nothing, and the result is stored under a
 * mutex for Latest() before it goes to the hooks. SetSentTitle() feeds the other side of the
 * comparison, the title that run() checks against the one read back. The parsers and title
 * functions use no poller state, so they work without a poller.
 */
#include "broadcast/server_status.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "broadcast/handshake.h"
#include "broadcast/socket.h"
#include "common/text.h"

namespace zc {

namespace {

// A count written as digits alone (no sign, at most nine).
std::optional<int> digitsCount(std::string_view s) {
  // Nine digits reach 999999999 at most, which fits an int, so the sum below cannot overflow.
  // Blank text and longer runs give nothing rather than a clipped number.
  s = trimSpace(s);
  if (s.empty() || s.size() > 9 ||
      !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  int n = 0;
  for (const char c : s) n = n * 10 + (c - '0');
  return n;
}

// A count as a status page writes it: a JSON number or a string of digits.
std::optional<int> statusCount(const nlohmann::json& v) {
  // The unsigned test must come first: the JSON library also counts unsigned values as integers,
  // and one beyond int64_t would turn negative in the branch below and read as 0.
  if (v.is_number_unsigned()) return static_cast<int>(std::min<uint64_t>(v.get<uint64_t>(), INT_MAX));
  // A negative count reads as 0, not as absent.
  if (v.is_number_integer()) return static_cast<int>(std::clamp<int64_t>(v.get<int64_t>(), 0, INT_MAX));
  if (v.is_string()) return digitsCount(v.get_ref<const std::string&>());
  return std::nullopt;
}

// The path of a listen URL ("http://host:8000/live" → "/live").
std::string_view urlPath(std::string_view url) {
  const size_t scheme = url.find("://");
  const size_t from = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t slash = url.find('/', from);
  return slash == std::string_view::npos ? std::string_view() : url.substr(slash);
}

// Reads one entry of the status. The path comparison is exact, so `mount` must arrive already
// normalised.
std::optional<ServerReading> icecastMount(const nlohmann::json& source, const std::string& mount) {
  if (!source.is_object()) return std::nullopt;
  const auto url = source.find("listenurl");
  if (url == source.end() || !url->is_string() || urlPath(url->get_ref<const std::string&>()) != mount)
    return std::nullopt;
  ServerReading r;
  // Finding the mount is enough to be known; each figure below may still be absent.
  r.known = true;
  if (const auto v = source.find("listeners"); v != source.end()) r.listeners = statusCount(*v);
  if (const auto v = source.find("listener_peak"); v != source.end()) r.peak = statusCount(*v);
  if (const auto v = source.find("title"); v != source.end() && v->is_string())
    r.title = v->get<std::string>();
  // An Ogg mount shows its stream's ARTIST and TITLE comments apart; the
  // title was sent as "Artista - Título", and reads back the same.
  if (const auto v = source.find("artist"); r.title && v != source.end() && v->is_string() && !v->get_ref<const std::string&>().empty())
    r.title = v->get<std::string>() + " - " + *r.title;
  return r;
}

// `prefix` must be in lower case: only the letters of `s` are folded, and only ASCII ones.
bool startsWithNoCase(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

size_t findNoCase(std::string_view s, std::string_view what) {
  for (size_t i = 0; i + what.size() <= s.size(); ++i)
    if (startsWithNoCase(s.substr(i), what)) return i;
  return std::string_view::npos;
}

// One character reference at text[i] ('&'): its code point and length, or
// nothing when it is none. Only numeric ones when `numericOnly`.
std::optional<std::pair<char32_t, size_t>> entityAt(std::string_view text, size_t i, bool numericOnly) {
  // The ';' may stand at most 12 characters after the '&', so a loose ampersand is not paired with
  // a distant semicolon. For "&#8212;" the distance is 6 and the length 7, both ends included.
  const size_t semi = text.find(';', i);
  if (semi == std::string_view::npos || semi - i > 12) return std::nullopt;
  const std::string_view name = text.substr(i + 1, semi - i - 1);
  const size_t len = semi - i + 1;
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty()) return std::nullopt;
    uint32_t v = 0;
    for (const char c : digits) {
      int d;
      if (c >= '0' && c <= '9')
        d = c - '0';
      else if (hex && c >= 'a' && c <= 'f')
        d = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F')
        d = c - 'A' + 10;
      else
        return std::nullopt;
      // Checking the limit at every digit keeps v small enough that the next multiplication fits
      // 32 bits, however many digits follow.
      v = v * (hex ? 16 : 10) + static_cast<uint32_t>(d);
      if (v > 0x10FFFF) return std::nullopt;
    }
    if (v == 0) return std::nullopt;
    return std::pair{static_cast<char32_t>(v), len};
  }
  // titleMangled() needs this: a sent title may itself hold "&amp;", which must stay as it is for
  // the comparison.
  if (numericOnly) return std::nullopt;
  static const std::pair<std::string_view, char32_t> kNamed[] = {
      {"amp", U'&'}, {"lt", U'<'}, {"gt", U'>'}, {"quot", U'"'}, {"apos", U'\''}};
  for (const auto& [n, r] : kNamed)
    if (name == n) return std::pair{r, len};
  return std::nullopt;
}

// One pass, left to right, and decoded text is not looked at again: "&amp;#8212;" becomes
// "&#8212;", not a dash. An '&' that starts no reference is copied like any other character.
std::string decodeReferences(std::string_view text, bool numericOnly) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] == '&') {
      if (const auto e = entityAt(text, i, numericOnly)) {
        appendUtf8(out, e->first);
        i += e->second;
        continue;
      }
    }
    out += text[i++];
  }
  return out;
}

// Typographic characters and their ASCII stand-ins.
const char* asciiFor(char32_t r) {
  static const std::pair<std::u32string_view, const char*> kStandIns[] = {
      {U"\u2010\u2011\u2012\u2013\u2014\u2015\u2212", "-"},   // hyphens, dashes, minus
      {U"\u2018\u2019\u201A\u201B\u2032\u2039\u203A", "'"},   // single quotes, prime
      {U"\u201C\u201D\u201E\u201F\u2033\u00AB\u00BB", "\""},  // double quotes, guillemets
      {U"\u2026", "..."},                                     // ellipsis
      {U"\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200A\u202F\u205F", " "},  // typographic spaces
  };
  for (const auto& [chars, ascii] : kStandIns)
    if (chars.find(r) != std::u32string_view::npos) return ascii;
  return nullptr;
}

}  // namespace

std::optional<ServerReading> parseIcecastStatus(std::string_view json, std::string_view mount) {
  // With exceptions off, text that is not JSON gives a discarded value, which is no object, so the
  // next check covers empty text, HTML and broken UTF-8 alike.
  const auto doc = nlohmann::json::parse(json, nullptr, /*allow_exceptions=*/false);
  if (!doc.is_object()) return std::nullopt;
  const auto stats = doc.find("icestats");
  if (stats == doc.end() || !stats->is_object()) return std::nullopt;
  const auto source = stats->find("source");
  if (source == stats->end()) return std::nullopt;
  const std::string wanted = normMount(mount);
  std::optional<ServerReading> r;
  if (source->is_array()) {
    for (const auto& one : *source) {
      // The first match wins. A failed try leaves r empty, so running off the end of the array
      // returns nullopt.
      if ((r = icecastMount(one, wanted))) break;
    }
  } else {
    r = icecastMount(*source, wanted);
  }
  // Icecast names itself here, not in its reply to a source.
  if (const auto id = stats->find("server_id"); r && id != stats->end() && id->is_string())
    r->software = id->get<std::string>();
  return r;
}

std::optional<ServerReading> parseShoutcast7(std::string_view html) {
  const size_t open = findNoCase(html, "<body>");
  if (open == std::string_view::npos) return std::nullopt;
  // Skips the six characters of "<body>". A missing closing tag is accepted: the body then runs to
  // the end of the text.
  std::string_view body = html.substr(open + 6);
  if (const size_t close = findNoCase(body, "</body>"); close != std::string_view::npos)
    body = body.substr(0, close);
  // Six counts, then the title with whatever commas it holds.
  std::string_view f[6];
  // Each turn cuts one field and its comma off the front. From "4,1,9,32,3,128,Uno, dos" six cuts
  // leave "Uno, dos"; fewer than six commas means another page.
  for (auto& field : f) {
    const size_t comma = body.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    field = body.substr(0, comma);
    body.remove_prefix(comma + 1);
  }
  ServerReading r;
  // The first count is required and serves as the test that this is the page. The peak may fail to
  // parse without spoiling the reading.
  r.listeners = digitsCount(f[0]);
  if (!r.listeners) return std::nullopt;
  r.known = true;
  r.peak = digitsCount(f[2]);
  if (!body.empty()) r.title = decodeEntities(body);
  return r;
}

std::string decodeEntities(std::string_view text) { return decodeReferences(text, false); }

// A title shown exactly as sent is ruled out first. Then "Rock &amp; roll &#8212; ya" matches the
// sent "Rock &amp; roll — ya", because only the numeric reference is decoded.
bool titleMangled(std::string_view sent, std::string_view shown) {
  return shown != sent && decodeReferences(shown, true) == sent;
}

bool showsOpusTitles(std::string_view serverSoftware) {
  // "Icecast 2.4.4", "Icecast 2.5-beta3", "Icecast/2.4.0-kh15" (the KH fork).
  const size_t at = serverSoftware.find("Icecast");
  if (at == std::string_view::npos) return true;
  std::string_view rest = serverSoftware.substr(at + 7);
  while (!rest.empty() && (rest.front() == ' ' || rest.front() == '/')) rest.remove_prefix(1);
  int major = 0, minor = 0;
  // from_chars stops at the first character that is no digit: "2.5-beta3" gives 2, then 5, and the
  // rest is ignored. Text without a readable major.minor returns true.
  const auto [afterMajor, e1] = std::from_chars(rest.data(), rest.data() + rest.size(), major);
  // The end test has to precede the dereference: for "Icecast 2" nothing follows the major number.
  if (e1 != std::errc() || afterMajor == rest.data() + rest.size() || *afterMajor != '.') return true;
  const auto [afterMinor, e2] = std::from_chars(afterMajor + 1, rest.data() + rest.size(), minor);
  if (e2 != std::errc()) return true;
  // Compared as whole numbers, so 2.10 counts as later than 2.5.
  return major > 2 || (major == 2 && minor >= 5);
}

std::string asciiTitle(std::string_view title) {
  std::string out;
  out.reserve(title.size());
  for (size_t i = 0; i < title.size();) {
    const size_t start = i;
    // decodeUtf8 moves i past what it read, which is what advances the loop; start to i are then
    // the original bytes.
    const char32_t r = decodeUtf8(title, i);
    if (const char* a = asciiFor(r)) {
      out += a;
    } else {
      out.append(title.substr(start, i - start));  // invalid bytes too, untouched
    }
  }
  return out;
}

// What the worker thread and the public methods share. cfg, hooks and times are set before the
// thread starts and not changed afterwards, so they need no lock.
struct StatusPoller::State {
  ServerConfig cfg;
  Hooks hooks;
  StatusPollerTimes times;
  StopFlag stop;

  mutable std::mutex mu;
  ServerReading latest;  // guarded by mu
  std::string sent;      // guarded by mu
  bool noticed = false;  // guarded by mu: the notice for `sent` was given

  // Worker only: which page answered last, asked first next time.
  bool sevenFirst = false;
  std::thread worker;

  void run();
  ServerReading ask();
};

// Tries both pages at most once each under a single deadline. Returns an unknown reading when
// neither serves, time runs out or a stop is fired.
ServerReading StatusPoller::State::ask() {
  const auto deadline = SteadyClock::now() + times.deadline;
  const std::string host = cleanHost(cfg.Host);
  for (int attempt = 0; attempt < 2 && !stop.Fired(); ++attempt) {
    // With sevenFirst false, attempt 0 asks the Icecast page and attempt 1 /7.html; with it true
    // the order is reversed.
    const bool seven = (attempt == 0) == sevenFirst;
    // The second page gets only what the first left over. Rounding up keeps a remainder under a
    // millisecond from counting as zero.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
    if (left <= std::chrono::milliseconds::zero()) break;
    std::map<std::string, std::string> headers;
    // Shoutcast v1 answers its pages only to browsers.
    headers["User-Agent"] =
        seven ? std::string("Mozilla/5.0 (compatible; ") + kAppName + "/" + kAppVersion + ")"
              : std::string(kAppName) + "/" + kAppVersion;
    auto reply = httpFetch(host, cfg.Port, seven ? "/7.html" : "/status-json.xsl", headers, left,
                           kReplyBodyLimit, &stop, tlsFor(cfg));
    if (!reply || reply->status != 200) continue;
    auto reading = seven ? parseShoutcast7(reply->body) : parseIcecastStatus(reply->body, cfg.Mount);
    if (reading) {
      // Set only after a successful parse, so a failed round keeps the order that last worked.
      sevenFirst = seven;
      return *reading;
    }
  }
  return {};
}

void StatusPoller::State::run() {
  // Icecast lists a mount only once audio flows through it: a first answer
  // without our mount is asked again soon, a few times, before the period
  // takes over (a server that never answers is not asked every 2 s).
  int soon = 3;
  for (;;) {
    const auto asked = SteadyClock::now();
    // Counted from the start of the question, so a slow answer does not stretch the period.
    auto next = asked + times.period;
    const ServerReading reading = ask();
    if (!reading.known && soon > 0) {
      --soon;
      // The shorter of the two, so a period under two seconds is not lengthened by the early
      // retries.
      next = asked + std::min<std::chrono::milliseconds>(times.period, std::chrono::milliseconds(2000));
    } else if (reading.known) {
      soon = 0;
    }
    // A question cut short by the stop looks like an unknown reading; leaving here keeps it out of
    // `latest` and away from the hooks.
    if (stop.Fired()) return;
    bool notice = false;
    {
      std::lock_guard lock(mu);
      latest = reading;
      // Test and flag share one lock, so SetSentTitle() cannot change the title between them.
      if (!noticed && !sent.empty() && reading.title && titleMangled(sent, *reading.title)) {
        noticed = true;
        notice = true;
      }
    }
    // Called with mu released, since a hook that calls Latest() or SetSentTitle() would otherwise
    // deadlock.
    if (hooks.OnReading) hooks.OnReading(reading);
    if (notice && hooks.OnNotice) hooks.OnNotice(kTitleNotice);
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - SteadyClock::now());
    if (stop.WaitFor(std::max(left, std::chrono::milliseconds::zero()))) return;
  }
}

StatusPoller::StatusPoller(const ServerConfig& cfg, Hooks hooks, const StatusPollerTimes& times)
    : s_(std::make_unique<State>()) {
  s_->cfg = cfg;
  s_->hooks = std::move(hooks);
  s_->times = times;
  // Only decides which page is asked first; the other is still tried.
  s_->sevenFirst = cfg.Kind == "shoutcast";
  // Started last, once every field it reads is set. The raw pointer stays valid because the
  // destructor joins before s_ is released.
  s_->worker = std::thread([s = s_.get()] { s->run(); });
}

StatusPoller::~StatusPoller() {
  // Must come before the join, which would otherwise wait on a loop that has no other way out.
  s_->stop.Fire();
  s_->worker.join();
}

void StatusPoller::SetSentTitle(const std::string& title) {
  std::lock_guard lock(s_->mu);
  // Sending the same title again keeps its notice as given; a different title allows a new one.
  if (title == s_->sent) return;
  s_->sent = title;
  s_->noticed = false;
}

ServerReading StatusPoller::Latest() const {
  std::lock_guard lock(s_->mu);
  return s_->latest;
}

}  // namespace zc
