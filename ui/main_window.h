#pragma once

// The one main window: it composes the sections' views (playlist, player,
// status, microphone, server), the log box and the bottom row, with the
// sizes and tab order of the layout below, and themes them. It knows nothing
// of the audio road: each view reports what its controls do through its
// callbacks and takes what it shows as plain values, so the window can be
// built and driven in tests without devices.
//
// Threads: window thread only, like every widget.

#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "ui/mixer_controls.h"

namespace zc {

class Announcer;

class BottomRow;
class Look;
class LogView;
class MicView;
class PlayerView;
class PlaylistView;
class ServerView;
class StatusView;
class listModel;
struct Theme;

inline constexpr const char* kWindowTitle = "Zorzalcast — Transmisor de radio";
inline constexpr const char* kPCAudioEntry = "Audio del PC (lo que suena en la computadora)";

class MainWindow : public QWidget {
 public:
  MainWindow(Look& look, listModel& model);

  PlaylistView& playlist() { return *playlistView; }
  PlayerView& player() { return *playerView; }
  StatusView& status() { return *statusView; }
  MicView& mic() { return *micView; }
  ServerView& server() { return *serverView; }
  BottomRow& bottom() { return *bottomRow; }
  // Every volume and switch of the mixer, by its settings key.
  MixerControls& mixer() { return mixerControls; }

  // The window is closing: the shutdown runs here (window thread).
  std::function<void()> onClose;
  // Files dropped from outside; position is where they go (-1: the end).
  std::function<void(const std::vector<std::string>& paths, int position)> onDropFiles;

  // Says `text` to a screen reader without moving its focus (see Announcer).
  void announce(const QString& text);
  const Announcer& announcer() const { return *announcer_; }

  // Appends one line to the log box (see LogView::append).
  void appendLog(const QString& line);
  // The theme on the window's own widgets, the application's palette
  // included: section frames and panels, labels (muted ones stay muted),
  // the log box and the table.
  void applyTheme(const Theme& theme);
  // Every widget repainted (after a theme change).
  void repaintAll();
  // The six state widgets' picture: on-air indicator, connect button, the
  // two microphone cards, play and record buttons.
  void repaintState();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* section(const QString& title, int maxHeight, QWidget* content, QWidget* beside = nullptr);
  // The right column keeps the width its sections need while the window
  // has it beside the left column's minimum; narrower, it scrolls sideways.
  void fitRightColumn();

  Look& look;
  MixerControls mixerControls;
  QLayout* leftColumn = nullptr;
  QWidget* rightSections = nullptr;
  QWidget* rightScroll = nullptr;
  PlaylistView* playlistView = nullptr;
  PlayerView* playerView = nullptr;
  StatusView* statusView = nullptr;
  MicView* micView = nullptr;
  ServerView* serverView = nullptr;
  LogView* logView = nullptr;
  BottomRow* bottomRow = nullptr;
  Announcer* announcer_ = nullptr;
  std::array<QWidget*, 8> secOuter{};
  std::array<QWidget*, 8> secInner{};
  int secN = 0;
};

}  // namespace zc
