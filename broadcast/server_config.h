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
  int Bitrate = 128;             // kbit/s, one of kBitrates

  bool operator==(const ServerConfig&) const = default;
};

}  // namespace zc
