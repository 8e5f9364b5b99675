#include "broadcast/handshake.h"

#include <algorithm>
#include <sstream>
#include <vector>

#include "broadcast/tls.h"
#include "common/base64.h"
#include "common/bitrate.h"
#include "common/text.h"

namespace zc {

namespace {

std::vector<std::string_view> fields(std::string_view line) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                               line[i] == '\v' || line[i] == '\f'))
      ++i;
    const size_t start = i;
    while (i < line.size() && !(line[i] == ' ' || line[i] == '\t' || line[i] == '\r' || line[i] == '\n' ||
                                line[i] == '\v' || line[i] == '\f'))
      ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

std::string stationName(const ServerConfig& cfg) { return cfg.Name.empty() ? kAppName : cfg.Name; }

// What the presenter reads for each way a server turns a source away.
constexpr const char* kWrongLogin = "usuario o contraseña incorrectos";
constexpr const char* kWrongPassword = "contraseña incorrecta";
constexpr const char* kMountInUse = "punto de montaje ocupado: otra fuente ya transmite en él";
constexpr const char* kSourceLimit = "el servidor ya tiene todas las fuentes que admite";
constexpr const char* kFormatRefused = "el servidor no acepta este formato de audio";
constexpr const char* kForbidden = "punto de montaje ocupado o no permitido";
constexpr const char* kNoAnswer = "el servidor no respondió";
constexpr const char* kHungUp = "el servidor cerró la conexión sin responder";
// Icecast's Shoutcast-compatible port hangs up without a word on a wrong
// password; a real Shoutcast v1 says "invalid password".
constexpr const char* kShoutcastHungUp = "el servidor cerró la conexión sin responder (¿contraseña incorrecta?)";

// How much of a refusal's body is read for its reason.
constexpr size_t kReasonLimit = 2048;
// How much of the server's words the log keeps.
constexpr size_t kWordsLimit = 300;

std::string lowerAscii(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A server's words made fit for one log line: markup dropped, every run of
// blanks and control characters one space, invalid UTF-8 replaced, cut at
// kWordsLimit bytes.
std::string serverWords(std::string_view raw) {
  std::string out;
  bool inTag = false;
  bool space = false;
  for (const char c : raw) {
    if (c == '<') inTag = true;
    if (inTag) {
      if (c == '>') {
        inTag = false;
        space = true;
      }
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20 || c == ' ' || c == 0x7F) {
      space = true;
      continue;
    }
    if (space && !out.empty()) out += ' ';
    space = false;
    out += c;
    if (out.size() >= kWordsLimit) break;
  }
  return toValidUtf8(out);
}

// Every copy of `secret` in `text` masked. A server that echoes what it was
// sent must not put the password into the log.
void mask(std::string& text, const std::string& secret) {
  if (secret.empty()) return;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3))
    text.replace(at, secret.size(), "***");
}

// No status line: the server hung up, or said nothing in time.
Error noReply(const TcpConn& conn, bool shoutcast) {
  if (conn.LastFailure() == NetFailure::Closed) return Fail(shoutcast ? kShoutcastHungUp : kHungUp);
  return Fail(kNoAnswer);
}

// The headers after a refusal's status line are skipped and up to
// kReasonLimit bytes of its body kept: Icecast says there why it refused
// ("Mountpoint in use", "too many sources connected"). Each step waits at
// most the header drain, all of it within the handshake's deadline.
std::string refusalBody(TcpConn& conn, const DialTimes& times, SteadyClock::time_point deadline) {
  for (int lines = 0;; ++lines) {
    conn.SetReadDeadline(std::min(SteadyClock::now() + times.headerDrain, deadline));
    auto line = conn.ReadLine();
    if (!line || lines > 100) return "";
    if (trimSpace(line.value()).empty()) break;
  }
  std::string body;
  conn.SetReadDeadline(std::min(SteadyClock::now() + times.headerDrain, deadline));
  (void)conn.ReadToEnd(body, kReasonLimit);  // a cut or late body still says something
  return body;
}

// An Icecast status line other than 200, and what followed it, as the
// sentence for its cause. The reason phrase and the body decide it, since
// Icecast answers 403 for most refusals.
Error icecastRefusal(std::string_view statusLine, const std::string& body) {
  const std::string_view line = trimSpace(statusLine);
  const auto f = fields(line);
  const std::string code = f.size() >= 2 ? std::string(f[1]) : "";
  // The line from its code on ("403 Forbidden"), then the body's words.
  std::string detail;
  if (f.size() >= 2) detail = serverWords(line.substr(static_cast<size_t>(f[1].data() - line.data())));
  if (const std::string words = serverWords(body); !words.empty()) detail += (detail.empty() ? "" : ": ") + words;

  const std::string said = lowerAscii(detail);
  const auto says = [&](const char* what) { return said.find(what) != std::string::npos; };
  std::string text;
  if (code == "401") {
    text = kWrongLogin;
  } else if (code == "415" || says("content-type") || says("content type") || says("not supported") ||
             says("unsupported")) {
    text = kFormatRefused;
  } else if (says("in use")) {
    text = kMountInUse;
  } else if (says("too many sources")) {
    text = kSourceLimit;
  } else if (code == "403") {
    text = kForbidden;
  } else {
    text = "respuesta del servidor: " + std::string(line);
  }
  return Error{std::move(text), std::move(detail)};
}

// "Server: Icecast 2.5.0" → "Icecast 2.5.0"; "" for any other line.
std::string serverHeader(std::string_view line) {
  line = trimSpace(line);
  constexpr std::string_view kName = "server:";
  if (line.size() < kName.size() || lowerAscii(line.substr(0, kName.size())) != kName) return "";
  return serverWords(trimSpace(line.substr(kName.size())));
}

Result<TcpConn> icecastExchange(TcpConn conn, const ServerConfig& cfg, const DialTimes& times,
                                SteadyClock::time_point deadline, DialReply& reply) {
  const std::string format = streamFormat(cfg);
  const int bitrate = streamBitrate(cfg);
  // Icecast picks its Ogg reader by this type; it then reads the titles from
  // each chained stream's comments.
  const int rate = format == "opus" ? 48000 : format == "vorbis" ? 44100 : EncoderRate(bitrate);
  const std::string user = cfg.User.empty() ? "source" : cfg.User;
  std::string req;
  req += "SOURCE " + normMount(cfg.Mount) + " HTTP/1.0\r\n";
  req += "Authorization: Basic " + base64Encode(user + ":" + cfg.Password) + "\r\n";
  req += std::string("User-Agent: ") + kAppName + "/" + kAppVersion + "\r\n";
  req += isOgg(format) ? "Content-Type: application/ogg\r\n" : "Content-Type: audio/mpeg\r\n";
  req += "ice-name: " + stationName(cfg) + "\r\n";
  req += "ice-genre: " + cfg.Genre + "\r\n";
  req += "ice-public: 0\r\n";
  req += "ice-bitrate: " + std::to_string(bitrate) + "\r\n";
  req += "ice-audio-info: ice-samplerate=" + std::to_string(rate) +
         ";ice-bitrate=" + std::to_string(bitrate) + ";ice-channels=2\r\n";
  req += "\r\n";
  if (auto w = conn.WriteAll(req); !w) return w.error();

  auto status = conn.ReadLine();
  if (!status) return noReply(conn, false);
  const auto f = fields(status.value());
  if (f.size() >= 2 && f[1] == "200") {
    // Icecast ends its reply with an empty line; some servers send the
    // status line alone and then wait for data, so silence also ends it.
    // The handshake's deadline still holds: a server that trickles header
    // lines for ever must not keep the worker here.
    for (int lines = 0; lines < 100; ++lines) {
      conn.SetReadDeadline(std::min(SteadyClock::now() + times.headerDrain, deadline));
      auto line = conn.ReadLine();
      if (!line || trimSpace(line.value()).empty()) break;
      if (std::string software = serverHeader(line.value()); !software.empty()) reply.server = std::move(software);
    }
    return conn;
  }
  return icecastRefusal(status.value(), refusalBody(conn, times, deadline));
}

Result<TcpConn> shoutcastExchange(TcpConn conn, const ServerConfig& cfg) {
  if (auto w = conn.WriteAll(cfg.Password + "\r\n"); !w) return w.error();
  auto reply = conn.ReadLine();
  if (!reply) return noReply(conn, true);
  const std::string answer(trimSpace(reply.value()));
  if (answer.size() >= 2 && answer.compare(0, 2, "OK") == 0) {
    const std::string headers =
        "content-type:audio/mpeg\r\nicy-name:" + stationName(cfg) + "\r\nicy-genre:" + cfg.Genre +
        "\r\nicy-pub:0\r\nicy-br:" + std::to_string(validBitrate(cfg.Bitrate)) + "\r\n\r\n";
    if (auto w = conn.WriteAll(headers); !w) return w.error();
    return conn;
  }
  return Error{kWrongPassword, serverWords(answer)};
}

}  // namespace

std::string cleanHost(std::string_view host) {
  std::string_view h = trimSpace(host);
  if (h.starts_with("http://")) h.remove_prefix(7);
  if (h.starts_with("https://")) h.remove_prefix(8);
  if (const size_t slash = h.find('/'); slash != std::string_view::npos) h = h.substr(0, slash);
  return std::string(h);
}

std::string streamFormat(const ServerConfig& cfg) {
  return cfg.Kind == "shoutcast" ? "mp3" : validFormat(cfg.Format);
}

int streamBitrate(const ServerConfig& cfg) { return validBitrateFor(streamFormat(cfg), cfg.Bitrate); }

std::string normMount(std::string_view mount) {
  const std::string_view m = trimSpace(mount);
  if (m.empty()) return "/stream";
  if (m.front() != '/') return "/" + std::string(m);
  return std::string(m);
}

std::string hostPort(const std::string& host, int port) {
  if (host.find(':') != std::string::npos) return "[" + host + "]:" + std::to_string(port);
  return host + ":" + std::to_string(port);
}

std::optional<TlsOptions> tlsFor(const ServerConfig& cfg) {
  if (!cfg.TLS) return std::nullopt;
  TlsOptions tls;
  tls.host = cleanHost(cfg.Host);
  tls.caFile = cfg.CAFile;
  return tls;
}

Result<TcpConn> dial(const ServerConfig& cfg, const DialTimes& times, const StopFlag* stop, DialReply* reply) {
  const std::string host = cleanHost(cfg.Host);
  if (host.empty()) return Fail("falta el servidor");
  const bool shoutcast = cfg.Kind == "shoutcast";
  // Shoutcast v1 has no TLS; sending its password line in clear instead is
  // exactly what the presenter asked not to happen.
  if (shoutcast && cfg.TLS) return Fail("Shoutcast v1 no admite conexiones cifradas: quita el cifrado de la salida");
  const int port = cfg.Port + (shoutcast ? 1 : 0);
  const std::string address = hostPort(host, port);
  NetFailure why = NetFailure::Other;
  ConnectOptions options;
  options.stop = stop;
  options.failure = &why;
  auto conn = TcpConn::Connect(host, port, times.connect, options);
  if (!conn) {
    switch (why) {
      case NetFailure::NoSuchName: return Fail("no se encontró el servidor «" + host + "»");
      case NetFailure::Refused: return Fail("no se pudo conectar a " + address + ": el servidor rechazó la conexión");
      case NetFailure::TimedOut: return Fail("no se pudo conectar a " + address + ": el servidor no contestó a tiempo");
      default: return Fail("no se pudo conectar a " + address);
    }
  }
  const auto deadline = SteadyClock::now() + times.handshake;
  conn->SetDeadline(deadline);
  conn->Watch(stop);
  if (auto tls = tlsFor(cfg)) {
    tls->timeout = times.tls;
    if (auto secured = conn->StartTls(*tls); !secured) return secured.error();
  }
  DialReply said;
  auto done = shoutcast ? shoutcastExchange(std::move(conn.value()), cfg)
                        : icecastExchange(std::move(conn.value()), cfg, times, deadline, said);
  if (done) {
    // From here on the streaming worker owns the connection and its waits.
    done->SetDeadline(std::nullopt);
    done->Watch(nullptr);
    if (reply != nullptr) *reply = std::move(said);
    return done;
  }
  Error e = done.error();
  const std::string user = cfg.User.empty() ? "source" : cfg.User;
  for (const std::string& secret : {cfg.Password, base64Encode(user + ":" + cfg.Password)}) {
    mask(e.text, secret);
    mask(e.detail, secret);
  }
  return e;
}

std::string withServerWords(const Error& e) {
  if (e.detail.empty()) return e.text;
  if (e.detail.starts_with(kTlsWordsPrefix)) return e.text + " (" + e.detail + ")";
  return e.text + " (el servidor dijo: «" + e.detail + "»)";
}

namespace {

// Connects and sends the GET; the connection keeps `deadline` for the reply.
Result<TcpConn> sendGet(const std::string& host, int port, const std::string& path,
                        const std::map<std::string, std::string>& headers, std::chrono::milliseconds timeout,
                        std::optional<SteadyClock::time_point> deadline, const StopFlag* stop,
                        const std::optional<TlsOptions>& tls) {
  const std::string address = hostPort(host, port);
  ConnectOptions options;
  options.stop = stop;
  auto conn = TcpConn::Connect(host, port, timeout, options);
  if (!conn) return conn.error();
  conn->SetDeadline(deadline.value_or(SteadyClock::now() + timeout));
  conn->Watch(stop);
  if (tls) {
    if (auto secured = conn->StartTls(*tls); !secured) return secured.error();
  }
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  req += "Connection: close\r\n\r\n";
  if (auto w = conn->WriteAll(req); !w) return w.error();
  return conn;
}

// The status code of a reply's first line (0 when its second field is no number).
Result<int> statusCode(std::string_view line) {
  const auto f = fields(line);
  if (f.size() < 2) return Fail("respuesta inválida");
  int code = 0;
  for (const char c : f[1]) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
    if (code > 100000) return 0;
  }
  return code;
}

}  // namespace

Result<int> httpGet(const std::string& host, int port, const std::string& path,
                    const std::map<std::string, std::string>& headers, std::chrono::milliseconds timeout,
                    const std::optional<TlsOptions>& tls) {
  auto conn = sendGet(host, port, path, headers, timeout, std::nullopt, nullptr, tls);
  if (!conn) return conn.error();
  auto status = conn->ReadLine();
  if (!status) return status.error();
  return statusCode(status.value());
}

Result<HttpReply> httpFetch(const std::string& host, int port, const std::string& path,
                            const std::map<std::string, std::string>& headers, std::chrono::milliseconds timeout,
                            size_t limit, const StopFlag* stop, const std::optional<TlsOptions>& tls) {
  const auto deadline = SteadyClock::now() + timeout;
  auto conn = sendGet(host, port, path, headers, timeout, deadline, stop, tls);
  if (!conn) return conn.error();
  auto status = conn->ReadLine();
  if (!status) return status.error();
  auto code = statusCode(status.value());
  if (!code) return code.error();
  HttpReply reply;
  reply.status = code.value();
  for (int lines = 0;; ++lines) {
    auto line = conn->ReadLine();
    if (!line) return line.error();
    if (trimSpace(line.value()).empty()) break;
    if (lines > 200) return Fail("respuesta inválida");
  }
  if (auto body = conn->ReadToEnd(reply.body, limit); !body) {
    if (reply.body.size() >= limit) return Fail("respuesta demasiado larga");
    return body.error();
  }
  return reply;
}

}  // namespace zc
