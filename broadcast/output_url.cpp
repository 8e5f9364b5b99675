#include "broadcast/output_url.h"

#include <algorithm>
#include <optional>

#include "broadcast/handshake.h"
#include "common/bitrate.h"
#include "common/text.h"

namespace zc {

namespace {

Error badOutputUrl(std::string_view why) {
  return Fail("Dirección de servidor no válida: " + std::string(why) + ".");
}

bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }
bool isAsciiAlnum(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isHexDigit(char c) { return isAsciiDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) { return isAsciiDigit(c) ? c - '0' : (c | 0x20) - 'a' + 10; }

bool sameAsciiText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if ((a[i] | 0x20) != (b[i] | 0x20)) return false;
  }
  return true;
}

// The percent-decoded text, or nullopt for a '%' not followed by two hex
// digits, or for a control character (CR and LF would end the request line
// or the header they are sent in).
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      if (i + 2 >= s.size() || !isHexDigit(s[i + 1]) || !isHexDigit(s[i + 2])) return std::nullopt;
      c = static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    }
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) return std::nullopt;
    out += c;
  }
  return out;
}

// Letters, digits and - _ . ~ stay; every other byte becomes %XX.
std::string percentEncoded(std::string_view s) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const char c : s) {
    if (isAsciiAlnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      const auto b = static_cast<unsigned char>(c);
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// A whole number within [lo, hi] written in plain digits, or nullopt.
std::optional<int> plainNumber(std::string_view s, int lo, int hi) {
  if (s.empty() || s.size() > 6) return std::nullopt;
  int n = 0;
  for (const char c : s) {
    if (!isAsciiDigit(c)) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (n < lo || n > hi) return std::nullopt;
  return n;
}

std::string bitrateList(const std::string& format) {
  const std::vector<int> rates = formatBitrates(format);
  std::string list;
  for (size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) list += i + 1 == rates.size() ? " o " : ", ";
    list += std::to_string(rates[i]);
  }
  return list;
}

// HOST[:PORT] into the record. No part of it is quoted in an error: when a
// reserved character of the password went unencoded, this is where the rest
// of the password ends up.
Result<void> takeHostPort(std::string_view hostPort, bool shoutcast, ServerConfig& out) {
  std::string_view host;
  std::string_view rest;
  if (hostPort.starts_with('[')) {
    const size_t close = hostPort.find(']');
    if (close == std::string_view::npos) return badOutputUrl("falta el «]» que cierra la dirección IPv6");
    host = hostPort.substr(1, close - 1);
    rest = hostPort.substr(close + 1);
    bool colon = false;
    for (const char c : host) {
      if (c == ':') colon = true;
      if (!isHexDigit(c) && c != ':' && c != '.') {
        return badOutputUrl("entre corchetes va una dirección IPv6 (como [2001:db8::1])");
      }
    }
    if (!colon) return badOutputUrl("entre corchetes va una dirección IPv6 (como [2001:db8::1])");
    if (!rest.empty() && !rest.starts_with(':'))
      return badOutputUrl("tras la dirección IPv6 solo puede ir «:» y el puerto");
  } else {
    if (std::count(hostPort.begin(), hostPort.end(), ':') > 1) {
      return badOutputUrl("una dirección IPv6 va entre corchetes (como [2001:db8::1]:8000)");
    }
    const size_t colon = hostPort.find(':');
    host = hostPort.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : hostPort.substr(colon);
    for (const char c : host) {
      if (!isAsciiAlnum(c) && c != '-' && c != '.' && c != '_') {
        return badOutputUrl(
            "el nombre del servidor solo puede llevar letras, cifras, «-», «.» y «_» (una dirección IPv6 "
            "va entre corchetes, y los caracteres reservados de la contraseña como %XX: %40 por «@», %2F "
            "por «/»)");
      }
    }
  }
  if (host.empty()) return badOutputUrl("falta el servidor");
  out.Host = std::string(host);
  if (!rest.empty()) {
    // The Shoutcast source connects to the port after the server's.
    const auto port = plainNumber(rest.substr(1), 1, shoutcast ? 65534 : 65535);
    if (!port) {
      return badOutputUrl(
          shoutcast ? "el puerto de un servidor Shoutcast es un número entre 1 y 65534 (la fuente usa "
                      "el siguiente)"
                    : "el puerto es un número entre 1 y 65535");
    }
    out.Port = *port;
  }
  return {};
}

Result<void> takeQuery(std::string_view query, ServerConfig& out) {
  // Every key first, then what they mean together: the bitrate is one of the
  // format's, and Shoutcast v1 takes neither Ogg nor TLS.
  std::optional<std::string_view> bitrate, format, tls, ca;
  while (!query.empty()) {
    const size_t amp = query.find('&');
    const std::string_view item = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (item.empty()) continue;  // "?&bitrate=64&" as scripts build it
    const size_t eq = item.find('=');
    const std::string_view key = item.substr(0, eq);
    const std::string_view value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
    std::optional<std::string_view>* slot = key == "bitrate" ? &bitrate
                                            : key == "format" ? &format
                                            : key == "tls"    ? &tls
                                            : key == "ca"     ? &ca
                                                              : nullptr;
    if (slot == nullptr) {
      return badOutputUrl("la opción «" + toValidUtf8(key) +
                          "» no se conoce; las admitidas son bitrate=, format=, tls= y ca=");
    }
    if (*slot) return badOutputUrl(std::string(key) + "= aparece dos veces");
    *slot = value;
  }
  const bool shoutcast = out.Kind == "shoutcast";
  if (format) {
    if (*format != "mp3" && *format != "vorbis" && *format != "opus") {
      return badOutputUrl("el formato (format=) es mp3, vorbis u opus");
    }
    if (shoutcast && *format != "mp3") return badOutputUrl("Shoutcast v1 solo lleva MP3");
    out.Format = std::string(*format);
  }
  if (bitrate) {
    const auto kbps = plainNumber(*bitrate, 0, 999999);
    if (!kbps || validBitrateFor(out.Format, *kbps) != *kbps) {
      return badOutputUrl("la tasa de bits (bitrate=) en " + formatName(out.Format) + " es una de " +
                          bitrateList(out.Format) + " kbit/s");
    }
    out.Bitrate = *kbps;
  }
  if (tls) {
    if (*tls != "0" && *tls != "1") return badOutputUrl("tls= es 1 (cifrada) o 0");
    if (shoutcast && *tls == "1") return badOutputUrl("Shoutcast v1 no admite conexión cifrada");
    out.TLS = *tls == "1";
  }
  if (ca) {
    if (!out.TLS) return badOutputUrl("ca= solo sirve con tls=1");
    const auto path = percentDecoded(*ca);
    if (!path || path->empty()) return badOutputUrl("ca= lleva la ruta del archivo de la autoridad (CA)");
    out.CAFile = *path;
  }
  return {};
}

}  // namespace

Result<ServerConfig> parseOutputUrl(std::string_view url) {
  url = trimSpace(url);
  const size_t sep = url.find("://");
  const std::string_view scheme = sep == std::string_view::npos ? std::string_view() : url.substr(0, sep);
  ServerConfig out;
  if (sameAsciiText(scheme, "icecast")) {
    out.Kind = "icecast";
  } else if (sameAsciiText(scheme, "shoutcast")) {
    out.Kind = "shoutcast";
  } else if (sep == std::string_view::npos) {
    return badOutputUrl("empieza por icecast:// o shoutcast://");
  } else {
    return badOutputUrl("el esquema «" + toValidUtf8(scheme) +
                        "» no se conoce; usa icecast:// o shoutcast://");
  }
  const bool shoutcast = out.Kind == "shoutcast";
  const std::string_view rest = url.substr(sep + 3);

  const size_t authorityEnd = std::min(rest.find_first_of("/?#"), rest.size());
  const std::string_view authority = rest.substr(0, authorityEnd);
  const std::string_view tail = rest.substr(authorityEnd);
  // An '@' past the host: a '/', '?' or '#' of the password went unencoded
  // and cut the address short. Nothing after it is quoted.
  if (tail.find('@') != std::string_view::npos) {
    return badOutputUrl(
        "el usuario o la contraseña llevan un carácter reservado sin codificar; escríbelo como %XX "
        "(%2F por «/», %3F por «?», %23 por «#», %40 por «@»)");
  }

  const size_t at = authority.rfind('@');
  if (at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const size_t colon = userinfo.find(':');
    const auto user = percentDecoded(userinfo.substr(0, colon));
    const auto password = colon == std::string_view::npos ? std::optional<std::string>("")
                                                          : percentDecoded(userinfo.substr(colon + 1));
    if (!user || !password) {
      return badOutputUrl("el usuario o la contraseña llevan un %XX mal formado o un carácter de control");
    }
    if (user->find(':') != std::string::npos) return badOutputUrl("el usuario no puede llevar «:»");
    if (shoutcast && !user->empty()) {
      return badOutputUrl("Shoutcast v1 no usa usuario: escribe shoutcast://:CONTRASEÑA@servidor:puerto");
    }
    if (!user->empty()) out.User = *user;
    out.Password = *password;
  }
  if (auto taken = takeHostPort(authority.substr(at == std::string_view::npos ? 0 : at + 1), shoutcast, out);
      !taken) {
    return taken.error();
  }

  const size_t queryAt = tail.find('?');
  const size_t fragmentAt = tail.find('#');
  if (fragmentAt != std::string_view::npos) return badOutputUrl("la dirección no puede llevar «#»");
  const std::string_view path = tail.substr(0, queryAt);
  if (path.size() > 1) {
    if (shoutcast)
      return badOutputUrl("Shoutcast v1 no tiene puntos de montaje: quita «" + toValidUtf8(path) + "»");
    for (const char c : path) {
      const auto b = static_cast<unsigned char>(c);
      if (b <= 0x20 || b == 0x7F)
        return badOutputUrl("el punto de montaje no puede llevar espacios ni caracteres de control");
    }
    out.Mount = std::string(path);
  }
  if (queryAt != std::string_view::npos) {
    if (auto taken = takeQuery(tail.substr(queryAt + 1), out); !taken) return taken.error();
  }
  return out;
}

std::string outputUrl(const ServerConfig& server) {
  const bool shoutcast = server.Kind == "shoutcast";
  std::string url = shoutcast ? "shoutcast://" : "icecast://";
  if (!shoutcast) url += percentEncoded(server.User.empty() ? "source" : server.User) + "@";
  const std::string host = cleanHost(server.Host);
  url += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  url += ":" + std::to_string(server.Port);
  if (!shoutcast) url += normMount(server.Mount);
  const std::string format = shoutcast ? "mp3" : validFormat(server.Format);
  std::string query;
  const auto add = [&query](const std::string& item) { query += (query.empty() ? "?" : "&") + item; };
  if (const int kbps = validBitrateFor(format, server.Bitrate); kbps != 128) add("bitrate=" + std::to_string(kbps));
  if (format != "mp3") add("format=" + format);
  if (server.TLS && !shoutcast) {
    add("tls=1");
    if (!server.CAFile.empty()) {
      // A path reads better with its slashes, which a query value may hold.
      std::string path = percentEncoded(server.CAFile);
      for (size_t at = path.find("%2F"); at != std::string::npos; at = path.find("%2F", at + 1)) {
        path.replace(at, 3, "/");
      }
      add("ca=" + path);
    }
  }
  return url + query;
}

}  // namespace zc
