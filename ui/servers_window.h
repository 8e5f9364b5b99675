#pragma once

// "Servidores": every output the programme goes to, one row each. Output 1
// is the main window's server (its server, mount and password are edited
// there; its format and encryption here); the presenter adds the others
// here (up to kMaxOutputs in all), edits, removes and switches them on or
// off, and connects or disconnects each one alone. Each row shows the
// output's format and whether it is encrypted, its state, time on air,
// bytes sent, listeners now and at their peak, the title the server reports
// back, and the one-time notice when that title came back changed (or that
// the server does not show titles in that format).
//
// The window takes and returns plain records; the caller stores and applies
// them, and feeds the live states on its refresh.
//
// Threads: window thread only.

#include <QDialog>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "broadcast/server_config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QSpinBox;
class QVBoxLayout;

namespace zc {

class Look;
class Toggle;

// One output as its row shows it.
struct OutputRowState {
  std::string state = "Apagado";  // "AL AIRE", "Conectando…", "Reconectando…", "Error: …", "Apagado"
  bool online = false;
  bool active = false;  // connecting, on air or waiting to retry: the connect button reads "Desconectar"
  int64_t onAirNs = 0;
  int64_t bytes = 0;
  int listeners = -1;      // -1: the server did not say
  int peak = -1;
  std::string titleBack;   // the title the server shows; "" when it did not say
  std::string notice;      // why that title reads differently, and the fix
  std::string tls;         // the connection's TLS version ("TLSv1.3"); "" when plain or not connected
};

// "radio.ejemplo.com:8000/stream"; a Shoutcast server without the mount.
std::string outputLabel(const ServerConfig& server);
// The row's second line: "Al aire 12:34 · 3.2 MB · 3 oyentes (máx. 5) ·
// Título: …", with "—" where the server did not say.
QString outputDetails(const OutputRowState& s);
// What goes out and how: "MP3 128 kbps", "Ogg Opus 96 kbps · Cifrada
// (TLSv1.3)"; "Cifrada" alone before the encrypted connection is up.
QString outputFormat(const ServerConfig& server, const std::string& tls);

class ServersWindow : public QDialog {
 public:
  ServersWindow(Look& look, QWidget* parent);

  // Rebuilds the rows: output 1 (first) and the outputs after it.
  void setOutputs(const ServerConfig& first, const std::vector<OutputConfig>& rest);
  const std::vector<OutputConfig>& outputs() const { return rest_; }
  // The day or night palette, in place.
  void applyTheme();
  // The live states, by output (index 0 is output 1); missing ones are off.
  // While any output runs none can be removed.
  void showStates(const std::vector<OutputRowState>& states);

  // After an output was added, edited, removed or switched: the outputs
  // after the first as they now are. Set before the window is shown.
  std::function<void(const std::vector<OutputConfig>&)> changed;
  // Connect (when off) or disconnect output `index` alone.
  std::function<void(size_t index)> toggleConnection;
  // Output 1 as the main window's form holds it now, read before its format
  // and encryption are edited here (that form stays usable beside this
  // window); unset, the record given to setOutputs.
  std::function<ServerConfig()> readFirst;
  // After output 1's format, quality or encryption was edited here: the
  // whole record, for the caller to store and show in the main window.
  std::function<void(const ServerConfig&)> firstChanged;

 private:
  struct Row {
    QWidget* box = nullptr;
    QLabel* state = nullptr;
    QLabel* format = nullptr;
    QLabel* details = nullptr;
    QLabel* notice = nullptr;
    QPushButton* connect = nullptr;
    QPushButton* edit = nullptr;
    QPushButton* remove = nullptr;
    Toggle* on = nullptr;
    int number = 1;  // the output's number as the presenter reads it
    ServerConfig server;
    OutputRowState shown;
  };

  void showEvent(QShowEvent* event) override;
  void rebuild();
  void fitHeight();
  Row makeRow(size_t index, const ServerConfig& server, const OutputConfig* extra);
  void showState(Row& row, const OutputRowState& s);
  void edit(size_t restIndex);
  void editFirst();
  void add();
  void emitChanged();

  Look& look;
  ServerConfig first_;
  std::vector<OutputConfig> rest_;
  std::vector<Row> rows_;
  std::vector<OutputRowState> states_;
  QVBoxLayout* rowsLayout = nullptr;
  QScrollArea* scroll = nullptr;
  QPushButton* addButton = nullptr;
};

// The form of one output: kind, format, quality, host, port, mount, user,
// password, name, genre, encryption and its authority, reconnect and on.
// For output 1, whose server, mount and password stay in the main window's
// form, only what goes out and how: format, quality, encryption, authority.
// Shoutcast v1 outputs carry plain MP3 only: the Ogg formats and encryption
// are disabled there, saying why. "Guardar" returns the output; fields the
// form does not show come back as they were given.
class OutputForm : public QDialog {
 public:
  enum class Fields { All, StreamOnly };
  OutputForm(Look& look, const OutputConfig& output, const QString& title, QWidget* parent,
             Fields fields = Fields::All);
  OutputConfig get() const;

 private:
  bool icecast() const;
  std::string chosenFormat() const;
  void kindChosen();
  void formatChosen();
  void encryptionChosen();
  void chooseAuthority();

  OutputConfig shown;
  QComboBox *kind = nullptr, *format = nullptr, *quality = nullptr;
  QLineEdit *host = nullptr, *mount = nullptr, *user = nullptr, *password = nullptr, *name = nullptr,
            *genre = nullptr, *authority = nullptr;
  QSpinBox* port = nullptr;
  QPushButton* chooseCA = nullptr;
  Toggle *tls = nullptr, *reconnect = nullptr, *on = nullptr;
};

}  // namespace zc
