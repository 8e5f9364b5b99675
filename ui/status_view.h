#pragma once

// The "Estado" section: the level meter, the encoder and streaming line, the
// master volume ("Master"), the speaker mute ("MuteOut") and the buttons of
// the two processing windows.
//
// Threads: window thread only.

#include <QWidget>

#include <functional>
#include <utility>

#include "ui/meter.h"

class QLabel;
class QPushButton;

namespace zc {

class Canvas;
class Look;
class MixerControls;

class StatusView : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> openMicFX, openProc;
  };

  StatusView(Look& look, MixerControls& mixer);
  void setCallbacks(Callbacks callbacks);

  // This refresh's linear peaks: the hold advances, and the meter is
  // repainted when a bar, a marker or the read-out moved.
  void setLevels(double left, double right);
  // Forgets the held peaks (the next levels replace everything).
  void resetHold() { hold = {}; }
  void setStats(const QString& line);
  void setProcText(const QString& text);
  void setMicText(const QString& text);

 private:
  Look& look;
  Callbacks cb;
  Canvas* vu = nullptr;
  QLabel* stats = nullptr;
  QPushButton *micButton = nullptr, *procButton = nullptr;
  PeakHold hold;
  std::pair<double, double> live{-100, -100};  // the meter's live values in dB
  MeterHView shown;
};

}  // namespace zc
