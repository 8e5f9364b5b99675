#pragma once

// The desktop's media controls: the program as a media player on the
// session bus (MPRIS 2, bus name org.mpris.MediaPlayer2.zorzalcast), so the
// sound menu, the lock screen and the keyboard's media keys show what plays,
// with its cover, and drive play, pause, stop, next and previous — the same
// actions as the window's transport buttons.
//
// Threads: window thread only. Qt's D-Bus adaptors answer on the window
// thread's message loop, so every handler here is short and nothing waits
// for the bus: connecting happens on a worker, the name is asked for
// without waiting, and changes go out as signals. Without a session bus the
// program runs on and nothing is said.

#include <QDBusAbstractAdaptor>
#include <QDBusObjectPath>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "station/station.h"  // EngineStatus
#include "ui/raster/raster.h"

namespace zc {

class App;

inline constexpr const char* kMprisBusName = "org.mpris.MediaPlayer2.zorzalcast";
inline constexpr const char* kMprisPath = "/org/mpris/MediaPlayer2";

// What the desktop is told of the track that plays.
struct MprisTrack {
  int id = 0;  // 0: nothing plays
  std::string title, artist, album;
  int64_t durationNs = 0;  // 0: unknown
  std::string path;        // the audio file
  std::string coverPath;   // a picture file; empty: none

  bool operator==(const MprisTrack&) const = default;
};

// The Metadata property for a track: mpris:trackid (an object path),
// xesam:title, xesam:artist (a list), xesam:album, mpris:length in
// microseconds, xesam:url and mpris:artUrl as file:// addresses; a field
// that is not known is left out. Nothing plays: the "no track" id alone.
QVariantMap MprisMetadata(const MprisTrack& track);

// What the player interface reports besides the track.
struct MprisState {
  QString status = "Stopped";  // "Playing", "Paused" or "Stopped"
  bool canPlay = false;        // the list has something to play
  MprisTrack track;

  bool operator==(const MprisState&) const = default;
};

class MediaKeys;

// org.mpris.MediaPlayer2: who the player is.
class MprisRootAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2")
  Q_PROPERTY(bool CanQuit READ canQuit)
  Q_PROPERTY(bool CanRaise READ canRaise)
  Q_PROPERTY(bool HasTrackList READ hasTrackList)
  Q_PROPERTY(QString Identity READ identity)
  Q_PROPERTY(QString DesktopEntry READ desktopEntry)
  Q_PROPERTY(QStringList SupportedUriSchemes READ none)
  Q_PROPERTY(QStringList SupportedMimeTypes READ none)

 public:
  MprisRootAdaptor(QObject* parent, MediaKeys& keys);
  bool canQuit() const { return false; }
  bool canRaise() const { return true; }
  bool hasTrackList() const { return false; }
  QString identity() const { return QStringLiteral("Zorzalcast"); }
  QString desktopEntry() const { return QStringLiteral("zorzalcast"); }
  QStringList none() const { return {}; }

 public slots:
  void Raise();
  // Closing the program is the presenter's decision in its window (it may
  // be on air): CanQuit is false and this does nothing.
  void Quit() {}

 private:
  MediaKeys& keys;
};

// org.mpris.MediaPlayer2.Player: what plays and the transport.
class MprisPlayerAdaptor : public QDBusAbstractAdaptor {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.mpris.MediaPlayer2.Player")
  Q_PROPERTY(QString PlaybackStatus READ playbackStatus)
  Q_PROPERTY(double Rate READ rate)
  Q_PROPERTY(double MinimumRate READ rate)
  Q_PROPERTY(double MaximumRate READ rate)
  Q_PROPERTY(QVariantMap Metadata READ metadata)
  // Read only: the music's level on air is the window's knob, not the
  // desktop's; a desktop that sets it gets an error rather than a silent no.
  Q_PROPERTY(double Volume READ volume)
  Q_PROPERTY(qlonglong Position READ position)
  Q_PROPERTY(bool CanGoNext READ canPlay)
  Q_PROPERTY(bool CanGoPrevious READ canPlay)
  Q_PROPERTY(bool CanPlay READ canPlay)
  Q_PROPERTY(bool CanPause READ canPlay)
  Q_PROPERTY(bool CanSeek READ canSeek)
  Q_PROPERTY(bool CanControl READ canControl)

 public:
  MprisPlayerAdaptor(QObject* parent, MediaKeys& keys);
  QString playbackStatus() const;
  double rate() const { return 1.0; }
  QVariantMap metadata() const;
  double volume() const { return 1.0; }
  qlonglong position() const;
  bool canPlay() const;
  bool canSeek() const { return false; }
  bool canControl() const { return true; }

 public slots:
  void Next();
  void Previous();
  void Pause();
  void PlayPause();
  void Stop();
  void Play();
  // No seeking on air (CanSeek is false): these do nothing.
  void Seek(qlonglong) {}
  void SetPosition(const QDBusObjectPath&, qlonglong) {}
  void OpenUri(const QString&) {}

 signals:
  void Seeked(qlonglong position);

 private:
  MediaKeys& keys;
};

// The application's side: the transport's actions, the state read from the
// engine on each refresh, and the changes signalled to the desktop.
class MediaKeys {
 public:
  struct Actions {
    std::function<void()> togglePlay, stop, next, prev, raise;
    // Nanoseconds into the current track (the Position property).
    std::function<int64_t()> position;
  };

  MediaKeys(App& app, Actions actions);
  ~MediaKeys();

  // Connects to the session bus on a worker and offers the player there.
  void start();
  // The 60 ms refresh: what the engine reports now; the desktop is told of
  // what changed since the last call.
  void refresh(const EngineStatus& s);
  // The current track's cover was shown (null: none); cover request seq.
  void coverShown(int seq, std::shared_ptr<const Image> picture);

  // What the adaptors read.
  const MprisState& state() const { return shown; }
  Actions actions;

 private:
  void attach();
  void announce(const MprisState& was);

  App& app;
  QObject root;
  bool attached = false;
  MprisState shown;
  // The track that plays, told apart from the one before: (list position, file).
  int trackCur = -1;
  std::string trackPath;
  int nextId = 0;
  std::string coverPath;  // the current track's cover written out; empty: none
  int coverSeq = -1;      // the cover request it belongs to
};

}  // namespace zc
