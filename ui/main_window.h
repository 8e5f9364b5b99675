#pragma once

// The one main window: its five sections, the log box and the bottom row,
// built once with the sizes, texts and tab order of the layout below. It
// knows nothing of the audio road: every control's action is a function the
// application hands in (MainWindow::Actions), so the window can be built and
// driven in tests without devices.
//
// Threads: window thread only, like every widget.

#include <QPlainTextEdit>
#include <QWidget>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "settings/config.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QSpinBox;
class QTableView;

namespace zc {

class Canvas;
class Card;
class ConnButton;
class IconButton;
class Knob;
class Look;
class RecButton;
class RowDrag;
class Toggle;
class listModel;

inline constexpr const char* kWindowTitle = "Zorzalcast — Transmisor de radio";
inline constexpr const char* kPCAudioEntry = "Audio del PC (lo que suena en la computadora)";

class MainWindow : public QWidget {
 public:
  // What the controls do. Each runs on the window thread; an empty one does
  // nothing. Volumes arrive as the control's integer (percent).
  struct Actions {
    std::function<void()> addFiles, removeSelected, clearList;
    std::function<void(int row)> play, playNext, duplicate, copyTitle, openFolder;
    std::function<void(int row, int offset)> move;
    std::function<void(int from, int to)> moveTo;  // a row dragged onto another
    // Files dropped from outside; position is where they go (-1: the end).
    std::function<void(const std::vector<std::string>& paths, int position)> dropFiles;
    std::function<void()> prev, togglePlay, stop, next;
    std::function<void()> toggleRecord, recMenu;
    std::function<void()> toggleConnect, kindChanged;
    std::function<void()> openMicFX, openProc, checkUpdates, toggleTheme;
    std::function<void(bool)> talkMouse;  // the talk card held (true) or let go (false)
    std::function<void()> toggleFixedMic;
    std::function<void(bool)> repeat, duck, monitor, mute;
    std::function<void(int)> musicVol, speakerVol, masterVol, micVol, duckLevel, monitorVol;
    std::function<void(int index)> inputChosen, outputChosen;
    std::function<void()> closing;  // the window is closing: the shutdown runs here
    // For painting: the states the custom controls show.
    std::function<bool()> fixedMicOn, talking, streaming;
    std::function<int64_t()> recordingElapsed;  // nanoseconds; below 0 when not recording
  };

  MainWindow(Look& look, const Config& cfg, Actions actions, listModel* model);

  // Fills a device list and selects `selected` without running its action.
  void setDevices(QComboBox* combo, const std::vector<std::string>& names, int selected);
  // Appends one log line, keeping the box small: past 20 000 bytes of UTF-8
  // only the last 10 000 stay (cut at a character boundary).
  void appendLog(const QString& line);
  // Moves the selection to `row` (when valid).
  void selectRow(int row);
  // The table's current row, -1 when none.
  int currentRow() const;
  // Where files dropped at `pos` (window coordinates) go: the row under it,
  // one further in its lower half, the row count below the rows; -1 (the
  // end) outside the list.
  int dropPosition(const QPoint& pos) const;

  // ---- Controls other parts of the program read or repaint. ----
  QTableView* table = nullptr;
  QLabel *nowLbl = nullptr, *subLbl = nullptr, *timeLbl = nullptr, *statsLbl = nullptr, *verLbl = nullptr;
  QPushButton *procBtn = nullptr, *micBtn = nullptr;
  ConnButton* connBtn = nullptr;
  Canvas* onAir = nullptr;
  QSlider *micSl = nullptr, *masterSl = nullptr, *duckSl = nullptr, *monSl = nullptr;
  Knob *musicK = nullptr, *spkK = nullptr;
  QComboBox *kindCB = nullptr, *inCB = nullptr, *outCB = nullptr, *brCB = nullptr;
  QLineEdit *hostLE = nullptr, *mountLE = nullptr, *userLE = nullptr, *passLE = nullptr, *nameLE = nullptr;
  QSpinBox* portNE = nullptr;
  QPlainTextEdit* logTE = nullptr;
  Canvas *vu = nullptr, *progress = nullptr, *cover = nullptr;
  Card *talkCard = nullptr, *fixCard = nullptr;
  IconButton *btnPrev = nullptr, *btnPlay = nullptr, *btnStop = nullptr, *btnNext = nullptr;
  RecButton* btnRec = nullptr;
  IconButton *updateBtn = nullptr, *themeBtn = nullptr;
  Toggle *repeatT = nullptr, *duckT = nullptr, *monitorT = nullptr, *muteT = nullptr, *reconnectT = nullptr;
  std::array<QWidget*, 8> secOuter{};
  std::array<QWidget*, 8> secInner{};
  int secN = 0;
  std::vector<QLabel*> mutedLabels;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dragLeaveEvent(QDragLeaveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  QWidget* sectionMax(const QString& title, int maxHeight, int stretch, QLayout* layout);
  QWidget* buildPlaylist();
  QWidget* buildPlayer();
  QWidget* buildStatus();
  QWidget* buildMicrophone();
  QWidget* buildServer();
  QWidget* buildBottomRow();
  void fitSongColumn();
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showRowMenu(const QPoint& pos);

  Look& look;
  Actions act;
  listModel* model;
  RowDrag* rowDrag = nullptr;
};

}  // namespace zc
