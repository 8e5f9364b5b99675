#pragma once

// The "Servidor" section: the server form (kind, quality, host, port, mount,
// user, password, name, reconnect), the on-air indicator and the connect
// button. The form takes and returns a ServerConfig; fields the form does
// not show (genre, format, encryption, authority) are carried through
// untouched. The quality list is the format's: the MP3 table for MP3.
//
// Threads: window thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>

#include "broadcast/server_config.h"

class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace zc {

class Canvas;
class ConnButton;
class Look;
class Toggle;

// What the on-air indicator shows.
struct OnAirState {
  bool online = false;
  std::string text = "Desconectado";  // the stream's state text
  int64_t onAirNs = 0;                // time on air; 0 when not online
  int64_t silentNs = -1;              // dead air: how long it has lasted; -1 without an alarm
};

class ServerView : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> connect;      // the connect button
    std::function<void()> kindChanged;  // Icecast ↔ Shoutcast
    std::function<void()> openServers;  // "Servidores…": every output
    // Painting: connecting or on air; the indicator's state.
    std::function<bool()> streaming;
    std::function<OnAirState()> onAir;
  };

  explicit ServerView(Look& look);
  void setCallbacks(Callbacks callbacks);

  void set(const ServerConfig& server);
  // The form's values (host, mount, user and name trimmed) over what set
  // was given.
  ServerConfig get() const;
  // The quality list's kbps; 0 when nothing is chosen there.
  int bitrate() const;
  // The format the form stands for with the kind now chosen ("mp3" for
  // Shoutcast); it is chosen in the "Servidores" window.
  std::string format() const;
  // While streaming the form is locked; the mount and user only exist for
  // Icecast. Repaints the connect button.
  void setStreaming(bool active);
  // The indicator's picture and accessible text changed.
  void onAirChanged();
  // The connect button's and indicator's picture (the refresh's repaint).
  void repaintState();

 private:
  void paintOnAir(QPainter& p, const QRect& r);

  Look& look;
  Callbacks cb;
  ServerConfig shown;
  QComboBox *kind = nullptr, *quality = nullptr;
  QLineEdit *host = nullptr, *mount = nullptr, *user = nullptr, *password = nullptr, *name = nullptr;
  QSpinBox* port = nullptr;
  Toggle* reconnect = nullptr;
  Canvas* onAir = nullptr;
  ConnButton* connectButton = nullptr;
  QPushButton* serversButton = nullptr;
};

}  // namespace zc
