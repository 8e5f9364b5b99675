#pragma once

// A listener of a real Icecast server for end-to-end tests: what the mount
// plays, decoded, its pitch, and the title in the server's status.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/stream_helpers.h"
#include "common/sample.h"
#include "media/source.h"
#include "media/test_audio.h"
#include "tests/support/icecast.h"
#include "tests/support/tempdir.h"
#include "tests/support/tone.h"

namespace zc::test {

// A listener that has asked for `mount` and read nothing yet (its socket;
// the caller reads and closes it).
inline int openListenerRaw(const IcecastServer& server, const std::string& mount) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(server.Port()));
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    sendText(fd, "GET " + mount + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  }
  return fd;
}

// A listener that has its stream's headers, left there (its socket; the
// caller closes it): Icecast counts it from then on.
inline int openListener(const IcecastServer& server, const std::string& mount) {
  const int fd = openListenerRaw(server, mount);
  EXPECT_TRUE(readUntil(fd, "\r\n\r\n", std::chrono::milliseconds(3000)).starts_with("HTTP/1.0 200"));
  return fd;
}

// The title Icecast shows for /stream ("" when none).
inline std::string statusTitle(const IcecastServer& server) {
  const auto json = nlohmann::json::parse(server.Get("/status-json.xsl"), nullptr, false);
  if (json.is_discarded() || !json.contains("icestats") || !json["icestats"].contains("source")) return "";
  auto source = json["icestats"]["source"];
  if (source.is_array()) source = source.at(0);
  return source.contains("title") ? source["title"].get<std::string>() : "";
}

// Icecast 2.4.4 now and then renders its status page incomplete (without
// the source): ask again for a while before concluding.
inline bool showsTitle(const IcecastServer& server, const std::string& title) {
  return test::waitUntil([&] { return statusTitle(server) == title; }, std::chrono::milliseconds(3000));
}

// A recorded file decoded whole, as programme samples (a test failure and
// nothing when it does not open).
inline std::vector<int16_t> decodeFile(const std::string& path) {
  auto src = OpenSource(path);
  if (!src.ok()) {
    ADD_FAILURE() << path << ": " << src.error().text;
    return {};
  }
  return readAll(*src.value());
}

// An MP3 stream as a listener received it, decoded.
inline std::vector<int16_t> decodeMp3Bytes(std::string_view mp3) {
  TempDir dir;
  writeFile(dir.file("oido.mp3"), mp3);
  return decodeFile(dir.file("oido.mp3"));
}

// What a listener of /stream hears during `d`, as programme samples.
inline std::vector<int16_t> listen(const IcecastServer& server, std::chrono::milliseconds d,
                                   const std::string& mount = "/stream") {
  const int fd = openListenerRaw(server, mount);
  const std::string got = test::readFor(fd, d);
  ::close(fd);
  EXPECT_TRUE(got.starts_with("HTTP/1.0 200")) << got.substr(0, 200);
  EXPECT_NE(got.find("Content-Type: audio/mpeg"), std::string::npos);
  const size_t body = got.find("\r\n\r\n");
  if (body == std::string::npos) return {};
  return decodeMp3Bytes(std::string_view(got).substr(body + 4));
}

}  // namespace zc::test
