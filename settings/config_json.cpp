#include "settings/config_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/bitrate.h"
#include "common/text.h"
#include "settings/json_salvage.h"

namespace zc {

bool appendJsonNumber(std::string& out, double f) {
  if (!std::isfinite(f)) return false;
  if (f == 0) f = 0;  // -0 as 0 (see the header)
  // The shortest digits that read back exactly, as d.ddde±XX. The plain form
  // is built from the same digits: std::to_chars in fixed notation would print
  // the exact binary value of a large number (123456789012345683968) instead
  // of the shortest digits padded with zeros (123456789012345680000).
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string_view s(buf, static_cast<size_t>(end - buf));
  const double mag = std::fabs(f);
  if (mag != 0 && (mag < 1e-6 || mag >= 1e21)) {
    // Exponents keep two digits except that a negative one drops its leading
    // zero: 1e-07 is written 1e-7, while 1e+21 and 1e-100 stay.
    const size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      out.append(s.substr(0, n - 2));
      out += s[n - 1];
    } else {
      out.append(s);
    }
    return true;
  }
  if (s.front() == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  const size_t e = s.find('e');
  std::string digits(1, s[0]);
  if (e > 1) digits.append(s.substr(2, e - 2));
  int exp = 0;
  std::string_view expText = s.substr(e + 1);
  const bool negExp = expText.front() == '-';
  expText.remove_prefix(1);
  std::from_chars(expText.data(), expText.data() + expText.size(), exp);
  if (negExp) exp = -exp;
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out += digits;
  } else if (digits.size() <= static_cast<size_t>(exp) + 1) {
    out += digits;
    out.append(static_cast<size_t>(exp) + 1 - digits.size(), '0');
  } else {
    out.append(digits, 0, static_cast<size_t>(exp) + 1);
    out += '.';
    out.append(digits, static_cast<size_t>(exp) + 1);
  }
  return true;
}

void appendJsonString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
          // < > & are escaped so that the text is safe to paste into HTML.
          if (b < 0x20 || b == '<' || b == '>' || b == '&') {
            out += "\\u00";
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
          } else {
            out += static_cast<char>(b);
          }
      }
      continue;
    }
    const size_t start = i;
    const char32_t r = decodeUtf8(s, i);
    if (r == 0xFFFD && i - start == 1) {
      out += "\\ufffd";  // a stray byte (an encoded U+FFFD itself is three bytes and kept)
    } else if (r == 0x2028 || r == 0x2029) {
      // Line and paragraph separators end a line in JavaScript.
      out += r == 0x2028 ? "\\u2028" : "\\u2029";
    } else {
      out.append(s.substr(start, i - start));
    }
  }
  out += '"';
}

namespace {

using Json = nlohmann::ordered_json;

// The writer: one key or element per line, two spaces per level.
class JsonOut {
 public:
  void openObject() { open('{', true); }
  void closeObject() { close('}'); }
  void openArray() { open('[', false); }
  void closeArray() { close(']'); }

  // Starts an object member; its value follows.
  void key(std::string_view name) {
    next();
    appendJsonString(out_, name);
    out_ += ": ";
    key_ = name;
  }
  // Starts an array element; its value follows.
  void element() { next(); }

  void raw(std::string_view text) { out_ += text; }
  void string(std::string_view s) { appendJsonString(out_, s); }
  void number(double f) {
    if (!appendJsonNumber(out_, f) && badPath_.empty()) badPath_ = path();
  }

  // The dotted name of the first value that had no JSON form, or empty.
  const std::string& badPath() const { return badPath_; }
  std::string take() { return std::move(out_); }

 private:
  struct Level {
    std::string_view key;  // the member this container is the value of
    bool object = false;
    int count = 0;
  };

  void open(char c, bool object) {
    out_ += c;
    levels_.push_back({key_, object, 0});
  }
  void close(char c) {
    const bool empty = levels_.back().count == 0;
    levels_.pop_back();
    if (!empty) newline();
    out_ += c;
  }
  void next() {
    if (levels_.back().count++ > 0) out_ += ',';
    newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * levels_.size(), ' ');
  }
  std::string path() const {
    std::string p;
    auto add = [&p](std::string_view part) {
      if (!p.empty()) p += '.';
      p += part;
    };
    for (size_t i = 1; i < levels_.size(); ++i) add(levels_[i].key);
    if (!levels_.empty() && levels_.back().object) add(key_);
    return p;
  }

  std::string out_;
  std::vector<Level> levels_;
  std::string_view key_;
  std::string badPath_;
};

// The range of a number's control. A value read from the file is brought
// into it: a hand-edited 1e308 or -1e300 would otherwise reach the processing
// and silence the whole programme. A value inside it is kept exactly, so a
// file the program wrote reads and writes back byte for byte. Unbounded by
// default (counts, indices and the inert PCVol).
struct Limits {
  double lo = -std::numeric_limits<double>::infinity();
  double hi = std::numeric_limits<double>::infinity();
  // 0 or less means "off" to the stage and is kept (the low-pass corner).
  bool offAtZero = false;
};

double limited(double v, const Limits& lim) {
  if (lim.offAtZero && v <= 0) return v;
  return std::clamp(v, lim.lo, lim.hi);
}

// Each record is described once, in file order, by a table of its fields;
// the writer walks the table and the reader looks keys up in it.
template <class Rec>
struct Field {
  std::string_view name;
  void (*take)(const Json& value, Rec& rec);
  void (*put)(JsonOut& out, std::string_view name, const Rec& rec);
  void (*limit)(Rec& rec, const Limits& lim);
  Limits lim;
};

template <class Rec>
std::span<const Field<Rec>> fieldsOf();
template <>
std::span<const Field<Config>> fieldsOf();
template <>
std::span<const Field<ServerConfig>> fieldsOf();
template <>
std::span<const Field<ResumeState>> fieldsOf();
template <>
std::span<const Field<ProcSettings>> fieldsOf();
template <>
std::span<const Field<MicFXSettings>> fieldsOf();
template <>
std::span<const Field<SilenceSettings>> fieldsOf();
template <>
std::span<const Field<NowPlayingSettings>> fieldsOf();
template <>
std::span<const Field<LevelSettings>> fieldsOf();

template <class Rec>
void putObject(JsonOut& out, const Rec& rec) {
  out.openObject();
  for (const Field<Rec>& f : fieldsOf<Rec>()) f.put(out, f.name, rec);
  out.closeObject();
}

bool sameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

template <class Rec>
void takeObject(const Json& object, Rec& rec) {
  // Keys in file order: when a key appears twice (in any case), the later wins.
  // No two fields of a record differ only in case, so the case-blind
  // comparison also finds every exact match.
  for (auto it = object.begin(); it != object.end(); ++it) {
    for (const Field<Rec>& f : fieldsOf<Rec>()) {
      if (sameNameIgnoringCase(f.name, it.key())) {
        f.take(it.value(), rec);
        break;
      }
    }
  }
  // Every number, read or not: the zero-valued record a present Proc or
  // MicFX starts from is brought into range too, or its first save would
  // change at the second.
  for (const Field<Rec>& f : fieldsOf<Rec>()) f.limit(rec, f.lim);
}

// Reading one value. Each leaves `out` unchanged when the JSON value is null
// or of another type.

void take(const Json& v, int& out) {
  // Only an integer literal that fits: 80.0, 1e2 or 3000000000 are not ints.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(INT_MAX)) out = static_cast<int>(u);
  } else if (v.is_number_integer()) {
    const auto s = v.get<std::int64_t>();
    if (s >= INT_MIN && s <= INT_MAX) out = static_cast<int>(s);
  }
}

void take(const Json& v, double& out) {
  if (v.is_number()) out = v.get<double>();
}

void take(const Json& v, bool& out) {
  if (v.is_boolean()) out = v.get<bool>();
}

void take(const Json& v, std::string& out) {
  if (v.is_string()) out = v.get_ref<const std::string&>();
}

// Band gains: a shorter list leaves the remaining bands at 0, a longer one
// has its extra elements ignored; any element that is not a number makes the
// whole list unusable.
template <size_t N>
void take(const Json& v, std::array<double, N>& out) {
  if (!v.is_array()) return;
  std::array<double, N> bands{};
  size_t i = 0;
  for (const Json& e : v) {
    if (!e.is_number()) return;
    if (i < N) bands[i++] = e.get<double>();
  }
  out = bands;
}

void take(const Json& v, std::vector<std::string>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) return;
  std::vector<std::string> list;
  list.reserve(v.size());
  for (const Json& e : v) {
    if (!e.is_string()) return;
    list.push_back(e.get<std::string>());
  }
  out = std::move(list);
}

void take(const Json& v, ServerConfig& out) {
  // Onto the defaults: a server object with only a host keeps port 8000.
  if (v.is_object()) takeObject(v, out);
}

void take(const Json& v, NowPlayingSettings& out) {
  if (v.is_object()) takeObject(v, out);
}

void take(const Json& v, SilenceSettings& out) {
  if (v.is_object()) takeObject(v, out);
}

void take(const Json& v, LevelSettings& out) {
  if (v.is_object()) takeObject(v, out);
}

// A format the program does not know, or one the server's kind cannot carry
// (Shoutcast v1 takes MP3 only), is MP3; the bitrate is one of the format's.
void keepUsable(ServerConfig& s) {
  s.Format = sameNameIgnoringCase(s.Kind, "shoutcast") ? "mp3" : validFormat(s.Format);
  s.Bitrate = validBitrateFor(s.Format, s.Bitrate);
}

// An output after the first: the fields of a Server record, looked up as
// takeObject does, plus On.
void takeOutput(const Json& object, OutputConfig& out) {
  const auto server = fieldsOf<ServerConfig>();
  for (auto it = object.begin(); it != object.end(); ++it) {
    if (sameNameIgnoringCase("On", it.key())) {
      take(it.value(), out.On);
      continue;
    }
    for (const Field<ServerConfig>& f : server) {
      if (sameNameIgnoringCase(f.name, it.key())) {
        f.take(it.value(), out.Server);
        break;
      }
    }
  }
  ServerConfig& s = out.Server;
  // Written by hand or by another program: what cannot be used gets the
  // default, so that a record read once writes back the same.
  s.Kind = sameNameIgnoringCase(s.Kind, "shoutcast") ? "shoutcast" : "icecast";
  if (s.Port < 1 || s.Port > 65535) s.Port = 8000;
  keepUsable(s);
}

// The list is read whole; a record that is not an object is skipped, so
// that one bad entry does not cost the others. Cut to size by decodeConfig.
void take(const Json& v, std::vector<OutputConfig>& out) {
  if (v.is_null()) {
    out.clear();
    return;
  }
  if (!v.is_array()) return;
  std::vector<OutputConfig> list;
  for (const Json& e : v) {
    if (!e.is_object()) continue;
    takeOutput(e, list.emplace_back());
  }
  out = std::move(list);
}

// An optional record: null removes it; an object fills it, starting from the
// zero-valued record when it was absent.
template <class Rec>
void take(const Json& v, std::optional<Rec>& out) {
  if (v.is_null()) {
    out.reset();
  } else if (v.is_object()) {
    if (!out) out.emplace();
    takeObject(v, *out);
  }
}

// Bringing a number (each number of a list) into its control's range;
// whatever is not a number has none.

void keepWithin(double& v, const Limits& lim) { v = limited(v, lim); }

void keepWithin(int& v, const Limits& lim) { v = static_cast<int>(limited(v, lim)); }

template <size_t N>
void keepWithin(std::array<double, N>& v, const Limits& lim) {
  for (double& x : v) keepWithin(x, lim);
}

template <class T>
void keepWithin(T&, const Limits&) {}

// Writing one member.

void put(JsonOut& out, std::string_view name, int v) {
  out.key(name);
  out.raw(std::to_string(v));
}

void put(JsonOut& out, std::string_view name, double v) {
  out.key(name);
  out.number(v);
}

void put(JsonOut& out, std::string_view name, bool v) {
  out.key(name);
  out.raw(v ? "true" : "false");
}

void put(JsonOut& out, std::string_view name, const std::string& v) {
  out.key(name);
  out.string(v);
}

template <size_t N>
void put(JsonOut& out, std::string_view name, const std::array<double, N>& v) {
  out.key(name);
  out.openArray();
  for (double x : v) {
    out.element();
    out.number(x);
  }
  out.closeArray();
}

void put(JsonOut& out, std::string_view name, const std::vector<std::string>& v) {
  out.key(name);
  if (v.empty()) {
    out.raw("null");
    return;
  }
  out.openArray();
  for (const std::string& s : v) {
    out.element();
    out.string(s);
  }
  out.closeArray();
}

void put(JsonOut& out, std::string_view name, const ServerConfig& v) {
  out.key(name);
  putObject(out, v);
}

void put(JsonOut& out, std::string_view name, const NowPlayingSettings& v) {
  if (v == NowPlayingSettings{}) return;  // off and untouched: no key
  out.key(name);
  putObject(out, v);
}

void put(JsonOut& out, std::string_view name, const LevelSettings& v) {
  if (v == LevelSettings{}) return;  // off at the standard target: the sound files had before it
  out.key(name);
  putObject(out, v);
}

void put(JsonOut& out, std::string_view name, const SilenceSettings& v) {
  if (v == SilenceSettings{}) return;  // files that never changed it keep their exact bytes
  out.key(name);
  putObject(out, v);
}

// Absent while there are none: a file with one server keeps its exact bytes.
void put(JsonOut& out, std::string_view name, const std::vector<OutputConfig>& v) {
  if (v.empty()) return;
  out.key(name);
  out.openArray();
  for (const OutputConfig& o : v) {
    out.element();
    out.openObject();
    for (const Field<ServerConfig>& f : fieldsOf<ServerConfig>()) f.put(out, f.name, o.Server);
    put(out, "On", o.On);
    out.closeObject();
  }
  out.closeArray();
}

template <class Rec>
void put(JsonOut& out, std::string_view name, const std::optional<Rec>& v) {
  if (!v) return;  // absent records leave no key at all
  out.key(name);
  putObject(out, *v);
}

template <class>
struct MemberOf;
template <class R, class T>
struct MemberOf<T R::*> {
  using Rec = R;
};

// The table entry of the data member M; a number (or each number of a list)
// is read within `lim`.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Rec> field(std::string_view name, Limits lim = {}) {
  using Rec = typename MemberOf<decltype(M)>::Rec;
  return {name, [](const Json& v, Rec& r) { take(v, r.*M); },
          [](JsonOut& out, std::string_view n, const Rec& r) { put(out, n, r.*M); },
          [](Rec& r, const Limits& l) { keepWithin(r.*M, l); }, lim};
}

// The same for a field added after the first files were written: absent
// while it holds the record's default, so that older files keep their bytes.
template <auto M>
constexpr Field<typename MemberOf<decltype(M)>::Rec> newerField(std::string_view name, Limits lim = {}) {
  using Rec = typename MemberOf<decltype(M)>::Rec;
  return {name, [](const Json& v, Rec& r) { take(v, r.*M); },
          [](JsonOut& out, std::string_view n, const Rec& r) {
            if (r.*M != Rec{}.*M) put(out, n, r.*M);
          },
          [](Rec& r, const Limits& l) { keepWithin(r.*M, l); }, lim};
}

// The ranges of the window's controls.
constexpr Limits kPercent{0, 100};
constexpr Limits kBandDB{-12, 12};
constexpr Limits kGainDB{0, 12};
constexpr Limits kThresholdDB{-40, 0};
constexpr Limits kRatio{1, 10};

template <>
std::span<const Field<ServerConfig>> fieldsOf() {
  using S = ServerConfig;
  static constexpr Field<S> kFields[] = {
      field<&S::Kind>("Kind"),       field<&S::Host>("Host"),   field<&S::Port>("Port"),
      field<&S::Mount>("Mount"),     field<&S::User>("User"),   field<&S::Password>("Password"),
      field<&S::Name>("Name"),       field<&S::Genre>("Genre"), field<&S::Reconnect>("Reconnect"),
      field<&S::Bitrate>("Bitrate"),     newerField<&S::Format>("Format"), newerField<&S::TLS>("TLS"),
      newerField<&S::CAFile>("CAFile"),
  };
  return kFields;
}

template <>
std::span<const Field<ResumeState>> fieldsOf() {
  using R = ResumeState;
  static constexpr Field<R> kFields[] = {
      field<&R::OnAir>("OnAir"),
      field<&R::Playing>("Playing"),
      field<&R::Track>("Track"),
  };
  return kFields;
}

template <>
std::span<const Field<ProcSettings>> fieldsOf() {
  using P = ProcSettings;
  static constexpr Field<P> kFields[] = {
      field<&P::Enabled>("Enabled"),
      field<&P::EQOn>("EQOn"),
      field<&P::Bands>("Bands"),
      field<&P::EQ15>("EQ15", kBandDB),
      field<&P::EQ31>("EQ31", kBandDB),
      field<&P::EQGain>("EQGain", kBandDB),
      field<&P::EQPreset>("EQPreset"),
      field<&P::AGCOn>("AGCOn"),
      field<&P::AGCTarget>("AGCTarget", {-24, -6}),
      field<&P::CompOn>("CompOn"),
      field<&P::Threshold>("Threshold", kThresholdDB),
      field<&P::Ratio>("Ratio", kRatio),
      field<&P::AttackMs>("AttackMs", {1, 100}),
      field<&P::ReleaseMs>("ReleaseMs", {20, 1000}),
      field<&P::Makeup>("Makeup", kGainDB),
      field<&P::LimitOn>("LimitOn"),
      field<&P::Ceiling>("Ceiling", {-6, 0}),
      field<&P::CompStyle>("CompStyle"),
      field<&P::Preset>("Preset"),
  };
  return kFields;
}

template <>
std::span<const Field<MicFXSettings>> fieldsOf() {
  using M = MicFXSettings;
  static constexpr Field<M> kFields[] = {
      field<&M::Enabled>("Enabled"),
      field<&M::Preset>("Preset"),
      field<&M::CleanOn>("CleanOn"),
      field<&M::GateDB>("GateDB", {-80, -20}),
      field<&M::HPF>("HPF", {20, 300}),
      field<&M::DeEss>("DeEss", kGainDB),
      // No control: the presets set it (3400 Hz for the telephone, else
      // 20000). Kept above the high-pass's highest corner, so that the voice
      // always has a band to pass.
      field<&M::LPF>("LPF", {1000, 20000, /*offAtZero=*/true}),
      field<&M::EQOn>("EQOn"),
      field<&M::EQ>("EQ", kBandDB),
      field<&M::CompOn>("CompOn"),
      field<&M::Thr>("Thr", kThresholdDB),
      field<&M::Ratio>("Ratio", kRatio),
      field<&M::Makeup>("Makeup", kGainDB),
      field<&M::RevOn>("RevOn"),
      field<&M::RevSize>("RevSize", {0, 1}),
      field<&M::RevMix>("RevMix", {0, 0.6}),
      field<&M::EchoOn>("EchoOn"),
      field<&M::EchoMs>("EchoMs", {50, 990}),
      field<&M::EchoFb>("EchoFb", {0, 0.9}),
      field<&M::EchoMix>("EchoMix", {0, 0.8}),
  };
  return kFields;
}

template <>
std::span<const Field<SilenceSettings>> fieldsOf() {
  using S = SilenceSettings;
  static constexpr Field<S> kFields[] = {
      field<&S::Alarm>("Alarm"),
      field<&S::Threshold>("Threshold", {kSilenceThresholdMin, kSilenceThresholdMax}),
      field<&S::Seconds>("Seconds", {kSilenceSecondsMin, kSilenceSecondsMax}),
      field<&S::Sound>("Sound"),
      field<&S::Fallback>("Fallback"),
      field<&S::WebHook>("WebHook"),
  };
  return kFields;
}

template <>
std::span<const Field<NowPlayingSettings>> fieldsOf() {
  using N = NowPlayingSettings;
  static constexpr Field<N> kFields[] = {
      field<&N::Folder>("Folder"),
      field<&N::Template>("Template"),
  };
  return kFields;
}

template <>
std::span<const Field<LevelSettings>> fieldsOf() {
  using L = LevelSettings;
  static constexpr Field<L> kFields[] = {
      field<&L::On>("On"),
      field<&L::Target>("Target", {L::kTargetMin, L::kTargetMax}),
  };
  return kFields;
}

template <>
std::span<const Field<Config>> fieldsOf() {
  using C = Config;
  static constexpr Field<C> kFields[] = {
      field<&C::Server>("Server"),
      field<&C::Outputs>("Outputs"),
      field<&C::MusicVol>("MusicVol", kPercent),
      field<&C::MicVol>("MicVol", kPercent),
      field<&C::Master>("Master", kPercent),
      field<&C::Duck>("Duck"),
      field<&C::MonitorMic>("MonitorMic"),
      field<&C::MuteOut>("MuteOut"),
      field<&C::Dark>("Dark"),
      field<&C::RecDir>("RecDir"),
      field<&C::PCAudio>("PCAudio"),
      field<&C::PCVol>("PCVol"),
      field<&C::SpeakerVol>("SpeakerVol", kPercent),
      field<&C::DuckLevel>("DuckLevel", {0, 80}),
      field<&C::MonitorVol>("MonitorVol", {0, 150}),
      field<&C::Proc>("Proc"),
      field<&C::Resume>("Resume"),
      field<&C::MicFX>("MicFX"),
      field<&C::Repeat>("Repeat"),
      field<&C::InDevice>("InDevice"),
      field<&C::OutDevice>("OutDevice"),
      field<&C::Playlist>("Playlist"),
      field<&C::Silence>("Silence"),
      field<&C::NowPlaying>("NowPlaying"),
      newerField<&C::PlayLog>("PlayLog"),
      newerField<&C::RecSplit>("RecSplit"),
      newerField<&C::RecFormat>("RecFormat"),
      field<&C::Level>("Level"),
      newerField<&C::Crossfade>("Crossfade", {0, kCrossfadeMaxSeconds}),
      newerField<&C::SkipSilence>("SkipSilence"),
      newerField<&C::HideLoudness>("HideLoudness"),
  };
  return kFields;
}

}  // namespace

Result<std::string> encodeConfig(const Config& config) {
  JsonOut out;
  putObject(out, config);
  if (!out.badPath().empty()) return Fail("el valor de " + out.badPath() + " no es un número válido");
  return out.take();
}

Config decodeConfig(std::string_view text, bool* damaged, size_t* outputsLeftOut) {
  Config config;
  // Text saved by an editor in Latin-1 ("Canci\xf3n") keeps its letters
  // instead of failing the whole file (the JSON parser rejects invalid UTF-8);
  // outside strings such bytes are a syntax error either way.
  const std::string utf8 = latin1WhereNotUtf8(text);
  Json doc = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
  const bool whole = doc.is_object();
  // Damaged: every member that still reads is taken, so that one bad byte or
  // a cut at the end does not cost the server, the password and the playlist.
  if (!whole) doc = salvageJsonObject(utf8);
  takeObject(doc, config);
  keepUsable(config.Server);
  if (config.RecFormat != kRecFormatFlac) config.RecFormat = kRecFormatMp3;
  if (config.Server.Port == 0) config.Server.Port = 8000;
  constexpr size_t kMaxAfterFirst = kMaxOutputs - 1;
  const size_t extra = config.Outputs.size() > kMaxAfterFirst ? config.Outputs.size() - kMaxAfterFirst : 0;
  config.Outputs.resize(config.Outputs.size() - extra);
  if (outputsLeftOut != nullptr) *outputsLeftOut = extra;
  if (damaged != nullptr) *damaged = !whole;
  return config;
}

}  // namespace zc
