#pragma once

// What a server says about the mount we stream to: how many listen, their
// peak, and the title it shows them. Icecast 2.4 and later publish that on
// /status-json.xsl (no login needed), a Shoutcast v1 server on /7.html. A
// poller asks while an output is on air; the parsers are pure functions of
// the server's answer.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "broadcast/server_config.h"

namespace zc {

struct ServerReading {
  bool known = false;            // false: the server answered neither page for our mount ("—")
  std::optional<int> listeners;  // absent when the server does not say
  std::optional<int> peak;
  std::optional<std::string> title;  // as the server shows it to listeners
  std::string software = {};         // what the server calls itself ("Icecast 2.4.4"); "" when it does not say

  bool operator==(const ServerReading&) const = default;
};

// Icecast's /status-json.xsl → the figures of `mount` (as typed; normalised
// like the handshake's). `source` there is one object for one mount and an
// array for several; a mount is found by the path of its `listenurl`.
// nullopt when the text is no such status or the mount is not on it.
std::optional<ServerReading> parseIcecastStatus(std::string_view json, std::string_view mount);

// Shoutcast v1's /7.html: "<body>CURRENTLISTENERS,STATUS,PEAKLISTENERS,
// MAXLISTENERS,UNIQUELISTENERS,BITRATE,SONGTITLE</body>", the title (which
// may hold commas) with its HTML entities decoded. nullopt when it is not
// that page.
std::optional<ServerReading> parseShoutcast7(std::string_view html);

// HTML character references (&#NNN; &#xHH;) and the five named XML
// entities decoded; anything else kept as it is.
std::string decodeEntities(std::string_view text);

// True when the server shows `sent` with characters turned into numeric
// entities: Icecast stores titles in the mount's charset, Latin-1 unless
// the mount declares <charset>UTF-8</charset>, and writes "&#8212;" for an
// em dash it cannot store (listeners' players then show those six
// characters). A title shown as sent, or a different one (an older title
// still shown), is no such case.
bool titleMangled(std::string_view sent, std::string_view shown);

// Typographic dashes, quotes, ellipses and spaces outside Latin-1 (and the
// guillemets) in their ASCII forms, so that a title still reads right on a
// mount that cannot store them: – — → "-", ‘ ’ → "'", “ ” « » → "\"",
// … → "...". Everything else is kept.
std::string asciiTitle(std::string_view title);

// Shown once per title the server shows mangled (see titleMangled).
inline constexpr const char* kTitleNotice =
    "El servidor muestra el título con caracteres cambiados: declara <charset>UTF-8</charset> en el punto de "
    "montaje.";

// Shown once on an Ogg Opus output whose server is an Icecast older than
// 2.5, which reads no titles from Opus comments (see showsOpusTitles).
inline constexpr const char* kOpusTitleNotice =
    "Este servidor no muestra títulos en Opus: usa Ogg Vorbis o Icecast 2.5";

// Whether a server, by the software it names in its reply ("Icecast 2.4.4"),
// shows the titles an Ogg Opus stream carries: Icecast from 2.5 on, and any
// server that does not say (nothing is claimed without a reason).
bool showsOpusTitles(std::string_view serverSoftware);

struct StatusPollerTimes {
  std::chrono::milliseconds period{10000};   // from the start of one question to the next
  std::chrono::milliseconds deadline{3000};  // the most one question may take, both pages together
};

// Asks the server of one output for its listeners and title, on a thread of
// its own, at once and then every period, while it exists: the owner makes
// one when the output goes on air and drops it when it leaves the air.
//
// Threads: the constructor, the destructor and SetSentTitle on any thread;
// Latest on any thread. The hooks are called on the poller's thread, outside
// its lock. The destructor stops the thread at once (every wait of a
// question watches a stop) and waits for a hook that is running: a hook
// must not wait for the thread that destroys the poller.
class StatusPoller {
 public:
  struct Hooks {
    std::function<void(const ServerReading&)> OnReading;  // after every question
    std::function<void(const std::string&)> OnNotice;     // kTitleNotice, once per title shown mangled
  };

  explicit StatusPoller(const ServerConfig& cfg, Hooks hooks = {}, const StatusPollerTimes& times = {});
  ~StatusPoller();
  StatusPoller(const StatusPoller&) = delete;
  StatusPoller& operator=(const StatusPoller&) = delete;

  // The title as last sent to the server (after asciiTitle, when applied).
  void SetSentTitle(const std::string& title);
  // The last reading; unknown before the first answer.
  ServerReading Latest() const;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zc
