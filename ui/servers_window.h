#pragma once

// "Servidores": every output the programme goes to, one row each. Output 1
// is the main window's server (edited there); the presenter adds the others
// here (up to kMaxOutputs in all), edits, removes and switches them on or
// off, and connects or disconnects each one alone. Each row shows the
// output's state, time on air, bytes sent, listeners now and at their peak,
// the title the server reports back, and the one-time notice when that
// title came back changed.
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
};

// "radio.ejemplo.com:8000/stream"; a Shoutcast server without the mount.
std::string outputLabel(const ServerConfig& server);
// The row's second line: "Al aire 12:34 · 3.2 MB · 3 oyentes (máx. 5) ·
// Título: …", with "—" where the server did not say.
QString outputDetails(const OutputRowState& s);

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

 private:
  struct Row {
    QWidget* box = nullptr;
    QLabel* state = nullptr;
    QLabel* details = nullptr;
    QLabel* notice = nullptr;
    QPushButton* connect = nullptr;
    QPushButton* edit = nullptr;
    QPushButton* remove = nullptr;
    Toggle* on = nullptr;
    int number = 1;  // the output's number as the presenter reads it
    OutputRowState shown;
  };

  void showEvent(QShowEvent* event) override;
  void rebuild();
  void fitHeight();
  Row makeRow(size_t index, const ServerConfig& server, const OutputConfig* extra);
  void showState(Row& row, const OutputRowState& s);
  void edit(size_t restIndex);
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

// The form of one output after the first: kind, quality, host, port, mount,
// user, password, name, genre, reconnect and on. "Guardar" returns it.
class OutputForm : public QDialog {
 public:
  OutputForm(Look& look, const OutputConfig& output, const QString& title, QWidget* parent);
  OutputConfig get() const;

 private:
  OutputConfig shown;
  QComboBox *kind = nullptr, *quality = nullptr;
  QLineEdit *host = nullptr, *mount = nullptr, *user = nullptr, *password = nullptr, *name = nullptr,
            *genre = nullptr;
  QSpinBox* port = nullptr;
  Toggle *reconnect = nullptr, *on = nullptr;
};

}  // namespace zc
