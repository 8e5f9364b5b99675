#pragma once

// The row under the log box: the version, the buttons of the now-playing
// files, play log and recording settings and of the dead-air settings, the
// update button and the day / night button.
//
// Threads: window thread only.

#include <QWidget>

#include <functional>

class QLabel;

namespace zc {

class IconButton;
class Look;

class BottomRow : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> checkUpdates, toggleTheme, silenceSettings, archiveSettings;
  };

  explicit BottomRow(Look& look);
  void setCallbacks(Callbacks callbacks);

  void setVersion(const QString& text);
  // A screen reader hears where the theme button goes, not only what it is.
  void setDark(bool dark);
  void repaintUpdate();

 private:
  Callbacks cb;
  QLabel* version = nullptr;
  IconButton *updateButton = nullptr, *themeButton = nullptr;
};

}  // namespace zc
