#pragma once

// Source-client handshakes with Icecast (HTTP/1.0 SOURCE) and Shoutcast v1
// (password line on the listener port plus one), and a minimal HTTP/1.0 GET
// for the servers' administration requests. Every byte on the wire is ours.

#include <chrono>
#include <map>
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
};

// The host as typed → the bare host: blanks trimmed, a leading "http://" then
// "https://" removed, everything from the first '/' cut.
std::string cleanHost(std::string_view host);

// Blanks trimmed; empty becomes "/stream"; a leading '/' added when missing.
std::string normMount(std::string_view mount);

// "host:port", or "[host]:port" when the host holds a colon (an IPv6 literal).
std::string hostPort(const std::string& host, int port);

// Connects and performs the source handshake of cfg.Kind. On success the
// connection has no deadlines and the server waits for MP3 data. Errors are
// the presenter's Spanish sentences; the password never appears in them.
// Blocks the calling thread for up to connect + handshake time (the name
// look-up included), or until `stop` fires, whichever comes first.
Result<TcpConn> dial(const ServerConfig& cfg, const DialTimes& times = {}, const StopFlag* stop = nullptr);

// GET path over HTTP/1.0 with the given headers; the status code of the
// reply (0 when its second field is no number). The body is never read.
Result<int> httpGet(const std::string& host, int port, const std::string& path,
                    const std::map<std::string, std::string>& headers,
                    std::chrono::milliseconds timeout = std::chrono::milliseconds(6000));

}  // namespace zc
