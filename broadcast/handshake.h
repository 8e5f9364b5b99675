#pragma once

// Source-client handshakes with Icecast (HTTP/1.0 SOURCE) and Shoutcast v1
// (password line on the listener port plus one), and a minimal HTTP/1.0 GET
// for the servers' administration requests. Every byte on the wire is ours.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "broadcast/server_config.h"
#include "broadcast/socket.h"
#include "common/result.h"

namespace zc {

inline constexpr const char* kAppName = "Zorzalcast";
inline constexpr const char* kAppVersion = "1.3.9";

// How long dial waits at each step. Tests shorten them.
struct DialTimes {
  std::chrono::milliseconds connect{10000};
  std::chrono::milliseconds handshake{10000};  // from connect to the last reply line
  // Per header line after an Icecast 200, within the handshake's deadline.
  std::chrono::milliseconds headerDrain{300};
  // The TLS handshake, within the handshake's deadline (see TlsOptions).
  std::chrono::milliseconds tls{5000};
};

// What a server said about itself when it took the source.
struct DialReply {
  // Its Server header ("Icecast 2.5.0"); "" when it sent none, as Icecast
  // 2.4 does in its bare "HTTP/1.0 200 OK" to a source.
  std::string server;
};

// The TLS a server record asks for: none when cfg.TLS is off; otherwise its
// host (as cleanHost gives it) and its authority file.
std::optional<TlsOptions> tlsFor(const ServerConfig& cfg);

// The host as typed → the bare host: blanks trimmed, a leading "http://" then
// "https://" removed, everything from the first '/' cut.
std::string cleanHost(std::string_view host);

// Blanks trimmed; empty becomes "/stream"; a leading '/' added when missing.
std::string normMount(std::string_view mount);
// The format the server is sent: the configured one when the program knows
// it, MP3 for a Shoutcast v1 server whatever is configured.
std::string streamFormat(const ServerConfig& cfg);
// The bitrate sent in that format: one of its list, else its default.
int streamBitrate(const ServerConfig& cfg);

// "host:port", or "[host]:port" when the host holds a colon (an IPv6 literal).
std::string hostPort(const std::string& host, int port);

// Connects and performs the source handshake of cfg.Kind. With cfg.TLS, the
// connection is encrypted from its first byte (as an Icecast <ssl> port
// expects) and the certificate checked before a word of the handshake
// leaves; a failed TLS handshake never falls back to plain. On success the
// connection has no deadlines and the server waits for MP3 data. Errors are
// the presenter's Spanish sentences, one per cause (wrong login, mount in
// use, the server's source limit, format refused, refused port, unknown
// name, no answer in time…); when the server gave reasons, its own words are
// in the error's `detail` (see withServerWords). The password never appears
// in either.
// Blocks the calling thread for up to connect + handshake time (the name
// look-up included), or until `stop` fires, whichever comes first.
// `reply`, when given, receives what the server said about itself.
Result<TcpConn> dial(const ServerConfig& cfg, const DialTimes& times = {}, const StopFlag* stop = nullptr,
                     DialReply* reply = nullptr);

// The log's form of an error: its sentence, then the server's own words when
// it gave any: "punto de montaje ocupado: … (el servidor dijo: «403
// Forbidden: Mountpoint in use»)"; OpenSSL's words as they are: "El
// certificado del servidor venció: … (OpenSSL: certificate has expired)".
std::string withServerWords(const Error& e);

// GET path over HTTP/1.0 with the given headers; the status code of the
// reply (0 when its second field is no number). The body is never read.
// With `tls` the request is encrypted from the first byte (as dial does):
// an encrypted output's password never crosses in clear, and a failed
// handshake sends nothing.
Result<int> httpGet(const std::string& host, int port, const std::string& path,
                    const std::map<std::string, std::string>& headers,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(6000),
                    const std::optional<TlsOptions>& tls = std::nullopt);

struct HttpReply {
  int status = 0;    // as httpGet reads it
  std::string body;  // everything after the headers
};

// The most of a reply body httpFetch takes by default: a busy Icecast's
// status page with dozens of mounts is far below it.
inline constexpr size_t kReplyBodyLimit = 256 * 1024;

// httpGet that also reads the body, up to `limit` bytes (more is an error),
// until the server closes. `timeout` bounds everything from the look-up to
// the last byte; `stop` ends it at once. `tls` as for httpGet.
Result<HttpReply> httpFetch(const std::string& host, int port, const std::string& path,
                            const std::map<std::string, std::string>& headers, std::chrono::milliseconds timeout,
                            size_t limit = kReplyBodyLimit, const StopFlag* stop = nullptr,
                            const std::optional<TlsOptions>& tls = std::nullopt);

}  // namespace zc
