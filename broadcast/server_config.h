#pragma once

// The streaming server's settings as the streamer takes them: a plain record,
// copied whole. The settings file stores it under "Server".

#include <string>

namespace zc {

struct ServerConfig {
  std::string Kind = "icecast";  // "icecast" or "shoutcast"
  std::string Host;              // name or address, no scheme
  int Port = 8000;
  std::string Mount = "/stream";
  std::string User = "source";
  std::string Password;          // in memory in clear; protected in the file
  std::string Name;
  std::string Genre;
  bool Reconnect = true;
  int Bitrate = 128;             // kbit/s, one of the format's bitrates
  // Beyond MP3 and plain TCP; stored only when they differ from these.
  std::string Format = "mp3";    // "mp3", "vorbis" or "opus" (Ogg); Shoutcast carries MP3 only
  bool TLS = false;              // TLS from the first byte, the certificate checked
  std::string CAFile = {};       // an authority trusted beside the system's, for this server only

  bool operator==(const ServerConfig&) const = default;
};

// Outputs after the first (the settings' "Server" is output 1 and is always
// part of a broadcast): the same record plus whether CONECTAR starts it. The
// settings file stores them, when there are any, under "Outputs".
inline constexpr int kMaxOutputs = 8;

struct OutputConfig {
  ServerConfig Server;
  bool On = true;
  // Not a key of its own: the password as the file holds it when it could
  // not be opened here (see Config::SealedPassword). It moves with its
  // output when outputs are removed or reordered.
  std::string SealedPassword = {};

  bool operator==(const OutputConfig&) const = default;
};

}  // namespace zc
