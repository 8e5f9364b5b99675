#pragma once

// An output written as one URL, the form scripts and tests use on the
// command line (`zorzalcast-cli transmit --to URL`):
//
//   icecast://USER:PASSWORD@HOST:PORT/MOUNT?bitrate=N
//   shoutcast://:PASSWORD@HOST:PORT?bitrate=N
//
// and back, without the password, for the CLI's report and the log.
//
// Pure functions, any thread.

#include <string>
#include <string_view>

#include "broadcast/server_config.h"
#include "common/result.h"

namespace zc {

// The server an output URL names. The scheme is icecast or shoutcast (in any
// case); USER and PASSWORD are percent-decoded (a reserved character in them
// is written %XX: %40 for '@', %2F for '/', %3A for ':' in the user); HOST is
// a name, an IPv4 address or an IPv6 literal in brackets ([::1]). Defaults:
// port 8000, mount /stream, user "source", bitrate 128, MP3, plain TCP.
// Shoutcast v1 has no mount and no user. The port is the server's own, as
// in the settings (a Shoutcast source connects to the next one). Query keys,
// each at most once: bitrate (one of the format's bitrates), format (mp3,
// vorbis or opus), tls (1 or 0) and ca (the path of an authority's
// certificate, percent-encoded, only with tls=1). Shoutcast v1 takes
// neither Ogg nor TLS: asking for them is an error, never a silent plain
// MP3 stream, so a script asking for TLS never streams its password in
// clear.
//
// The error is a Spanish sentence that never quotes the user, the password
// or the host (the text before the '@' may be a password written unencoded).
Result<ServerConfig> parseOutputUrl(std::string_view url);

// `server` in the same form with the password left out:
// "icecast://source@radio.example.org:8000/stream", "shoutcast://[::1]:8000",
// with "?bitrate=N" when the bitrate is not 128, then format=, tls=1 and ca=
// when they are not the defaults. The host and the mount are
// those the streamer dials and sends (cleanHost, normMount). A URL this gives
// for a valid server reads back as that server with no password.
std::string outputUrl(const ServerConfig& server);

}  // namespace zc
