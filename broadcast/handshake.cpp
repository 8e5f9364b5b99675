#include "broadcast/handshake.h"

#include <algorithm>
#include <sstream>
#include <vector>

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

Result<TcpConn> icecastExchange(TcpConn conn, const ServerConfig& cfg, const DialTimes& times,
                                SteadyClock::time_point deadline) {
  const int bitrate = validBitrate(cfg.Bitrate);
  const std::string user = cfg.User.empty() ? "source" : cfg.User;
  std::string req;
  req += "SOURCE " + normMount(cfg.Mount) + " HTTP/1.0\r\n";
  req += "Authorization: Basic " + base64Encode(user + ":" + cfg.Password) + "\r\n";
  req += std::string("User-Agent: ") + kAppName + "/" + kAppVersion + "\r\n";
  req += "Content-Type: audio/mpeg\r\n";
  req += "ice-name: " + stationName(cfg) + "\r\n";
  req += "ice-genre: " + cfg.Genre + "\r\n";
  req += "ice-public: 0\r\n";
  req += "ice-bitrate: " + std::to_string(bitrate) + "\r\n";
  req += "ice-audio-info: ice-samplerate=" + std::to_string(EncoderRate(bitrate)) +
         ";ice-bitrate=" + std::to_string(bitrate) + ";ice-channels=2\r\n";
  req += "\r\n";
  if (auto w = conn.WriteAll(req); !w) return w.error();

  auto status = conn.ReadLine();
  if (!status) return Fail("el servidor no respondió");
  const auto f = fields(status.value());
  if (f.size() >= 2 && f[1] == "200") {
    // Icecast ends its reply with an empty line; some servers send the
    // status line alone and then wait for data, so silence also ends it.
    // The handshake's deadline still holds: a server that trickles header
    // lines for ever must not keep the worker here.
    for (;;) {
      conn.SetReadDeadline(std::min(SteadyClock::now() + times.headerDrain, deadline));
      auto line = conn.ReadLine();
      if (!line || trimSpace(line.value()).empty()) break;
    }
    return conn;
  }
  if (f.size() >= 2 && f[1] == "401") return Fail("usuario o contraseña incorrectos");
  if (f.size() >= 2 && f[1] == "403") return Fail("punto de montaje ocupado o no permitido");
  return Fail("respuesta del servidor: " + std::string(trimSpace(status.value())));
}

Result<TcpConn> shoutcastExchange(TcpConn conn, const ServerConfig& cfg) {
  if (auto w = conn.WriteAll(cfg.Password + "\r\n"); !w) return w.error();
  auto reply = conn.ReadLine();
  if (!reply) return Fail("el servidor no respondió");
  const std::string answer(trimSpace(reply.value()));
  if (answer.size() >= 2 && answer.compare(0, 2, "OK") == 0) {
    const std::string headers =
        "content-type:audio/mpeg\r\nicy-name:" + stationName(cfg) + "\r\nicy-genre:" + cfg.Genre +
        "\r\nicy-pub:0\r\nicy-br:" + std::to_string(validBitrate(cfg.Bitrate)) + "\r\n\r\n";
    if (auto w = conn.WriteAll(headers); !w) return w.error();
    return conn;
  }
  return Fail("contraseña incorrecta (" + answer + ")");
}

}  // namespace

std::string cleanHost(std::string_view host) {
  std::string_view h = trimSpace(host);
  if (h.starts_with("http://")) h.remove_prefix(7);
  if (h.starts_with("https://")) h.remove_prefix(8);
  if (const size_t slash = h.find('/'); slash != std::string_view::npos) h = h.substr(0, slash);
  return std::string(h);
}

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

Result<TcpConn> dial(const ServerConfig& cfg, const DialTimes& times, const StopFlag* stop) {
  const std::string host = cleanHost(cfg.Host);
  if (host.empty()) return Fail("falta el servidor");
  const bool shoutcast = cfg.Kind == "shoutcast";
  const int port = cfg.Port + (shoutcast ? 1 : 0);
  const std::string address = hostPort(host, port);
  ConnectOptions options;
  options.stop = stop;
  auto conn = TcpConn::Connect(host, port, times.connect, options);
  if (!conn) return Fail("no se pudo conectar a " + address);
  const auto deadline = SteadyClock::now() + times.handshake;
  conn->SetDeadline(deadline);
  conn->Watch(stop);
  auto done = shoutcast ? shoutcastExchange(std::move(conn.value()), cfg)
                        : icecastExchange(std::move(conn.value()), cfg, times, deadline);
  if (done) {
    // From here on the streaming worker owns the connection and its waits.
    done->SetDeadline(std::nullopt);
    done->Watch(nullptr);
  }
  return done;
}

Result<int> httpGet(const std::string& host, int port, const std::string& path,
                    const std::map<std::string, std::string>& headers, std::chrono::milliseconds timeout) {
  const std::string address = hostPort(host, port);
  auto conn = TcpConn::Connect(host, port, timeout);
  if (!conn) return conn.error();
  conn->SetDeadline(SteadyClock::now() + timeout);
  std::string req = "GET " + path + " HTTP/1.0\r\nHost: " + address + "\r\n";
  for (const auto& [name, value] : headers) req += name + ": " + value + "\r\n";
  req += "Connection: close\r\n\r\n";
  if (auto w = conn->WriteAll(req); !w) return w.error();
  auto status = conn->ReadLine();
  if (!status) return status.error();
  const auto f = fields(status.value());
  if (f.size() < 2) return Fail("respuesta inválida");
  int code = 0;
  for (const char c : f[1]) {
    if (c < '0' || c > '9') return 0;
    code = code * 10 + (c - '0');
    if (code > 100000) return 0;
  }
  return code;
}

}  // namespace zc
