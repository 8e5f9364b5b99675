#include "broadcast/output_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace zc {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

ServerConfig server(std::string kind, std::string host, int port, std::string mount, std::string user,
                    std::string password, int bitrate = 128, std::string format = "mp3", bool tls = false,
                    std::string caFile = "") {
  ServerConfig s;
  s.Format = std::move(format);
  s.TLS = tls;
  s.CAFile = std::move(caFile);
  s.Kind = std::move(kind);
  s.Host = std::move(host);
  s.Port = port;
  s.Mount = std::move(mount);
  s.User = std::move(user);
  s.Password = std::move(password);
  s.Bitrate = bitrate;
  return s;
}

TEST(OutputUrl, GoodUrlsAndTheirFormWithoutThePassword) {
  struct Case {
    const char* url;
    ServerConfig want;
    const char* shown;  // outputUrl(want)
  };
  const Case cases[] = {
      {"icecast://source:hackme@radio.example.org:8000/stream",
       server("icecast", "radio.example.org", 8000, "/stream", "source", "hackme"),
       "icecast://source@radio.example.org:8000/stream"},
      {"icecast://dj:s3creto@127.0.0.1:8010/movil?bitrate=64",
       server("icecast", "127.0.0.1", 8010, "/movil", "dj", "s3creto", 64),
       "icecast://dj@127.0.0.1:8010/movil?bitrate=64"},
      // Defaults: port 8000, mount /stream, user source.
      {"icecast://:clave@radio", server("icecast", "radio", 8000, "/stream", "source", "clave"),
       "icecast://source@radio:8000/stream"},
      {"icecast://radio/", server("icecast", "radio", 8000, "/stream", "source", ""),
       "icecast://source@radio:8000/stream"},
      // Reserved characters of the user and the password, percent-decoded.
      {"icecast://mi%20usuario:p%40ss%2Fw%3Ard%25%3F%23@radio:8000/a?bitrate=320",
       server("icecast", "radio", 8000, "/a", "mi usuario", "p@ss/w:rd%?#", 320),
       "icecast://mi%20usuario@radio:8000/a?bitrate=320"},
      {"icecast://u:%C3%B1and%C3%BA:x@radio", server("icecast", "radio", 8000, "/stream", "u", "ñandú:x"),
       "icecast://u@radio:8000/stream"},
      {"icecast://source:x@[::1]:8001/live", server("icecast", "::1", 8001, "/live", "source", "x"),
       "icecast://source@[::1]:8001/live"},
      {"ICECAST://source:x@[2001:db8::7]/a/b?&bitrate=48&",
       server("icecast", "2001:db8::7", 8000, "/a/b", "source", "x", 48),
       "icecast://source@[2001:db8::7]:8000/a/b?bitrate=48"},
      {"  shoutcast://:s3creto@viejo.example.net:8500  ",
       server("shoutcast", "viejo.example.net", 8500, "/stream", "source", "s3creto"),
       "shoutcast://viejo.example.net:8500"},
      {"shoutcast://:x@[::1]:65534/?bitrate=96",
       server("shoutcast", "::1", 65534, "/stream", "source", "x", 96), "shoutcast://[::1]:65534?bitrate=96"},
      {"shoutcast://host", server("shoutcast", "host", 8000, "/stream", "source", ""),
       "shoutcast://host:8000"},
      // Formats and encryption, in any order; the shown form puts them in one.
      {"icecast://source:x@radio:8443/opus?tls=1&format=opus&bitrate=96",
       server("icecast", "radio", 8443, "/opus", "source", "x", 96, "opus", true),
       "icecast://source@radio:8443/opus?bitrate=96&format=opus&tls=1"},
      {"icecast://source:x@radio/v?format=vorbis&tls=0", server("icecast", "radio", 8000, "/v", "source", "x", 128,
                                                              "vorbis"),
       "icecast://source@radio:8000/v?format=vorbis"},
      {"icecast://source:x@radio/s?tls=1&ca=/home/ana/mi%20ca.pem&format=mp3",
       server("icecast", "radio", 8000, "/s", "source", "x", 128, "mp3", true, "/home/ana/mi ca.pem"),
       "icecast://source@radio:8000/s?tls=1&ca=/home/ana/mi%20ca.pem"},
      {"shoutcast://:x@host:8000?format=mp3&tls=0", server("shoutcast", "host", 8000, "/stream", "source", "x"),
       "shoutcast://host:8000"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const auto parsed = parseOutputUrl(c.url);
    ASSERT_TRUE(parsed.ok()) << parsed.error().text;
    EXPECT_EQ(parsed.value(), c.want);
    EXPECT_EQ(outputUrl(c.want), c.shown);
    // What is shown reads back as the same server, less the password.
    ServerConfig withoutPassword = c.want;
    withoutPassword.Password.clear();
    const auto again = parseOutputUrl(outputUrl(c.want));
    ASSERT_TRUE(again.ok()) << again.error().text;
    EXPECT_EQ(again.value(), withoutPassword);
  }
}

TEST(OutputUrl, SettingsAreShownAsTheStreamerDialsThem) {
  // Hosts and mounts typed in the window: the scheme and path of a pasted
  // address are not part of the host, a mount without its slash gets one.
  ServerConfig s = server("icecast", " http://radio.example.org/admin ", 8000, "live", "", "nunca");
  EXPECT_EQ(outputUrl(s), "icecast://source@radio.example.org:8000/live");
  s.Bitrate = 100;  // off the table: the streamer sends 128
  EXPECT_EQ(outputUrl(s), "icecast://source@radio.example.org:8000/live");
  EXPECT_THAT(outputUrl(s), Not(HasSubstr("nunca")));
}

TEST(OutputUrl, BadUrlsAreRefusedWithAReason) {
  const std::string prefix = "Dirección de servidor no válida: ";
  const std::pair<const char*, const char*> cases[] = {
      {"", "empieza por icecast:// o shoutcast://."},
      {"radio.example.org:8000", "empieza por icecast:// o shoutcast://."},
      {"http://source:x@radio:8000/stream", "el esquema «http» no se conoce; usa icecast:// o shoutcast://."},
      {"icecast://source:x@:8000/stream", "falta el servidor."},
      {"icecast://source:x@/stream", "falta el servidor."},
      {"icecast://source:x@radio:0/", "el puerto es un número entre 1 y 65535."},
      {"icecast://source:x@radio:65536/", "el puerto es un número entre 1 y 65535."},
      {"icecast://source:x@radio:80a/", "el puerto es un número entre 1 y 65535."},
      {"icecast://source:x@radio:/", "el puerto es un número entre 1 y 65535."},
      {"icecast://source:x@radio:-1/", "el puerto es un número entre 1 y 65535."},
      {"shoutcast://:x@radio:65535",
       "el puerto de un servidor Shoutcast es un número entre 1 y 65534 (la fuente usa el siguiente)."},
      {"shoutcast://:x@radio:8000/stream", "Shoutcast v1 no tiene puntos de montaje: quita «/stream»."},
      {"shoutcast://dj:x@radio:8000",
       "Shoutcast v1 no usa usuario: escribe shoutcast://:CONTRASEÑA@servidor:puerto."},
      {"icecast://radio/stream?bitrate=100",
       "la tasa de bits (bitrate=) en MP3 es una de 48, 64, 96, 128, 192 o 320 kbit/s."},
      {"icecast://radio/stream?bitrate=",
       "la tasa de bits (bitrate=) en MP3 es una de 48, 64, 96, 128, 192 o 320 kbit/s."},
      {"icecast://radio/stream?bitrate=48&format=vorbis",
       "la tasa de bits (bitrate=) en Ogg Vorbis es una de 64, 80, 96, 112, 128, 160, 192, 224, 256 o 320 "
       "kbit/s."},
      {"icecast://radio/stream?format=opus&bitrate=320",
       "la tasa de bits (bitrate=) en Ogg Opus es una de 32, 48, 64, 96, 128, 160, 192 o 256 kbit/s."},
      {"icecast://radio/stream?bitrate=64&bitrate=128", "bitrate= aparece dos veces."},
      {"icecast://radio/stream?tls=1&tls=1", "tls= aparece dos veces."},
      {"icecast://radio/stream?format=ogg", "el formato (format=) es mp3, vorbis u opus."},
      {"icecast://radio/stream?format=OPUS", "el formato (format=) es mp3, vorbis u opus."},
      {"shoutcast://:x@radio:8000?format=opus", "Shoutcast v1 solo lleva MP3."},
      {"shoutcast://:x@radio:8000?tls=1", "Shoutcast v1 no admite conexión cifrada."},
      {"icecast://radio/stream?tls=yes", "tls= es 1 (cifrada) o 0."},
      {"icecast://radio/stream?ca=/etc/ssl/ca.pem", "ca= solo sirve con tls=1."},
      {"icecast://radio/stream?tls=1&ca=", "ca= lleva la ruta del archivo de la autoridad (CA)."},
      {"icecast://radio/stream?tls=1&ca=%0A", "ca= lleva la ruta del archivo de la autoridad (CA)."},
      {"icecast://radio/stream?Bitrate=64",
       "la opción «Bitrate» no se conoce; las admitidas son bitrate=, format=, tls= y ca=."},
      {"icecast://radio/stream?name=x",
       "la opción «name» no se conoce; las admitidas son bitrate=, format=, tls= y ca=."},
      {"icecast://radio/stream#x", "la dirección no puede llevar «#»."},
      {"icecast://radio/mi radio", "el punto de montaje no puede llevar espacios ni caracteres de control."},
      {"icecast://u:x%0D%0AHost: evil@radio/",
       "el usuario o la contraseña llevan un %XX mal formado o un carácter de control."},
      {"icecast://u:x%4@radio/",
       "el usuario o la contraseña llevan un %XX mal formado o un carácter de control."},
      {"icecast://u%3Ab:x@radio/", "el usuario no puede llevar «:»."},
      {"icecast://source:x@[::1/", "falta el «]» que cierra la dirección IPv6."},
      {"icecast://source:x@[radio]/", "entre corchetes va una dirección IPv6 (como [2001:db8::1])."},
      {"icecast://source:x@[::1]x/", "tras la dirección IPv6 solo puede ir «:» y el puerto."},
      {"icecast://source:x@::1:8000/", "una dirección IPv6 va entre corchetes (como [2001:db8::1]:8000)."},
  };
  for (const auto& [url, why] : cases) {
    const auto r = parseOutputUrl(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_EQ(r.error().text, prefix + why) << url;
  }
}

TEST(OutputUrl, AnUnencodedPasswordIsNeverQuoted) {
  // A reserved character typed as it is cuts the address at the wrong place;
  // whatever part of the password lands where the host, the port, the mount
  // or the query would be, the sentence does not repeat it.
  for (const char* url :
       {"icecast://source:se/creto99@radio:8000/stream", "icecast://source:se?creto99@radio",
        "icecast://source:se#creto99@radio", "icecast://source:secreto99/x@radio",
        "icecast://source:secreto99", "shoutcast://:secreto99@radio:secreto99"}) {
    const auto r = parseOutputUrl(url);
    ASSERT_FALSE(r.ok()) << url;
    EXPECT_THAT(r.error().text, Not(HasSubstr("creto")));
    EXPECT_THAT(r.error().text, StartsWith("Dirección de servidor no válida: "));
  }
  EXPECT_THAT(parseOutputUrl("icecast://source:se/creto99@radio").error().text, HasSubstr("%2F por «/»"));
}

}  // namespace
}  // namespace zc
