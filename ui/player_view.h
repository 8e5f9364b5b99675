#pragma once

// The "Reproductor" section: the cover, what plays and its artist, the time,
// the progress bar, the transport buttons, the record button and the music
// and speaker knobs (registered with the mixer controls as "MusicVol" and
// "SpeakerVol").
//
// Threads: window thread only.

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/raster/raster.h"

class QLabel;

namespace zc {

class Canvas;
class IconButton;
class Knob;
class Look;
class MixerControls;
class RecButton;

class PlayerView : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> prev, togglePlay, stop, next;
    std::function<void()> record, recordMenu;  // left and right click on the record button
    // Painting: nanoseconds since the recording began (below 0 when none).
    std::function<int64_t()> recordingElapsed;
  };

  PlayerView(Look& look, MixerControls& mixer);
  void setCallbacks(Callbacks callbacks);

  void setNowPlaying(const QString& now, const QString& artist);
  void setTime(const QString& text);
  // Position and length in nanoseconds; the bar is repainted when its
  // filled width moved.
  void setProgress(int64_t pos, int64_t dur);
  // The current track's cover (null: the program's mark on a plate).
  void setCover(std::shared_ptr<const Image> picture);
  void setPlaceholder(std::shared_ptr<const Image> mark);
  // The record button's running time, repainted once a second.
  void setRecordingSecond(int second);
  // The record button's tooltip: the format it records in and, when not
  // empty, a warning under it (little space left on the recordings' disk).
  // Unchanged text is not set again (a screen reader would hear it anew).
  void setRecordTip(const std::string& format, const QString& warning);
  static QString recordTip(const std::string& format, const QString& warning);
  // The play and record buttons' picture (the refresh's repaint).
  void repaintState();

 private:
  void paintProgress(QPainter& p, const QRect& r);
  void paintCover(QPainter& p, const QRect& r);

  Look& look;
  Callbacks cb;
  Canvas *cover = nullptr, *progress = nullptr;
  QLabel *now = nullptr, *artist = nullptr, *time = nullptr;
  IconButton *prev = nullptr, *play = nullptr, *stop = nullptr, *next = nullptr;
  RecButton* rec = nullptr;
  Knob *music = nullptr, *speakers = nullptr;
  std::shared_ptr<const Image> picture, mark;
  int64_t pos = 0, dur = 0;
  int progressShown = -1;  // filled pixels of the bar last painted
  int recordingShown = -1;
};

}  // namespace zc
