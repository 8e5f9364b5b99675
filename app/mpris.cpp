#include "app/mpris.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QStandardPaths>
#include <QUrl>

#include <cstring>

#include "app/app.h"
#include "ui/format.h"

namespace zc {

namespace {

constexpr const char* kPlayerInterface = "org.mpris.MediaPlayer2.Player";

QString fileUrl(const std::string& path) { return QUrl::fromLocalFile(q(path)).toString(QUrl::FullyEncoded); }

// The cover as a PNG a desktop can open, in the user's runtime folder (a
// folder of their own, gone at log-out). One file per track: desktops keep
// pictures by their address, and a reused name would show the old cover.
std::string writeCover(const Image& img, int seq) {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (dir.isEmpty()) return {};
  QImage out(img.width, img.height,
             img.premultiplied ? QImage::Format_RGBA8888_Premultiplied : QImage::Format_RGBA8888);
  for (int y = 0; y < img.height; ++y)
    std::memcpy(out.scanLine(y), img.rgba.data() + static_cast<size_t>(y) * static_cast<size_t>(img.width) * 4,
                static_cast<size_t>(img.width) * 4);
  const QString path = QDir(dir).filePath(QString("zorzalcast-tapa-%1.png").arg(seq));
  return out.save(path, "PNG") ? path.toStdString() : std::string();
}

}  // namespace

QVariantMap MprisMetadata(const MprisTrack& t) {
  QVariantMap m;
  if (t.id == 0) {
    m["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath("/org/mpris/MediaPlayer2/TrackList/NoTrack"));
    return m;
  }
  m["mpris:trackid"] = QVariant::fromValue(QDBusObjectPath(QString("/org/zorzalcast/pista/%1").arg(t.id)));
  if (!t.title.empty()) m["xesam:title"] = q(t.title);
  if (!t.artist.empty()) m["xesam:artist"] = QStringList{q(t.artist)};
  if (!t.album.empty()) m["xesam:album"] = q(t.album);
  if (t.durationNs > 0) m["mpris:length"] = static_cast<qlonglong>(t.durationNs / 1000);
  if (!t.path.empty()) m["xesam:url"] = fileUrl(t.path);
  if (!t.coverPath.empty()) m["mpris:artUrl"] = fileUrl(t.coverPath);
  return m;
}

// ---------------------------------------------------------------- adaptors

MprisRootAdaptor::MprisRootAdaptor(QObject* parent, MediaKeys& k) : QDBusAbstractAdaptor(parent), keys(k) {}

void MprisRootAdaptor::Raise() {
  if (keys.actions.raise) keys.actions.raise();
}

MprisPlayerAdaptor::MprisPlayerAdaptor(QObject* parent, MediaKeys& k) : QDBusAbstractAdaptor(parent), keys(k) {}

QString MprisPlayerAdaptor::playbackStatus() const { return keys.state().status; }
QVariantMap MprisPlayerAdaptor::metadata() const { return MprisMetadata(keys.state().track); }
bool MprisPlayerAdaptor::canPlay() const { return keys.state().canPlay; }

qlonglong MprisPlayerAdaptor::position() const {
  return keys.actions.position ? static_cast<qlonglong>(keys.actions.position() / 1000) : 0;
}

void MprisPlayerAdaptor::Next() {
  if (keys.actions.next) keys.actions.next();
}
void MprisPlayerAdaptor::Previous() {
  if (keys.actions.prev) keys.actions.prev();
}
void MprisPlayerAdaptor::PlayPause() {
  if (keys.actions.togglePlay) keys.actions.togglePlay();
}
void MprisPlayerAdaptor::Stop() {
  if (keys.actions.stop) keys.actions.stop();
}
// Play and Pause are the play button pressed only when it would do that:
// a media key's "play" never pauses what plays.
void MprisPlayerAdaptor::Play() {
  if (keys.state().status != "Playing" && keys.actions.togglePlay) keys.actions.togglePlay();
}
void MprisPlayerAdaptor::Pause() {
  if (keys.state().status == "Playing" && keys.actions.togglePlay) keys.actions.togglePlay();
}

// ---------------------------------------------------------------- MediaKeys

MediaKeys::MediaKeys(App& a, Actions acts) : actions(std::move(acts)), app(a) {
  new MprisRootAdaptor(&root, *this);
  new MprisPlayerAdaptor(&root, *this);
}

MediaKeys::~MediaKeys() {
  if (!coverPath.empty()) QFile::remove(q(coverPath));
}

void MediaKeys::start() {
  // Connecting says hello to the bus and waits for its answer (and without
  // an address libdbus may try to start one): never on the window thread.
  app.background([this] {
    if (!QDBusConnection::sessionBus().isConnected()) return;
    app.sync([this] { attach(); });
  });
}

void MediaKeys::attach() {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.registerObject(kMprisPath, &root, QDBusConnection::ExportAdaptors)) return;
  attached = true;
  // QDBusConnection::registerService would wait for the bus's answer; the
  // request goes out and the answer is not needed (one copy per user, so
  // the name is free; if not, the desktop simply does not list us).
  QDBusMessage request = QDBusMessage::createMethodCall("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                        "org.freedesktop.DBus", "RequestName");
  request << QString::fromLatin1(kMprisBusName) << 4u;  // DBUS_NAME_FLAG_DO_NOT_QUEUE
  bus.send(request);
}

void MediaKeys::refresh(const EngineStatus& s) {
  MprisState now;
  const auto& items = app.model.items();
  now.canPlay = !items.empty();
  if (s.Playing) now.status = s.Paused ? "Paused" : "Playing";
  // A cover for an earlier track is not this one's.
  if (coverSeq != app.coverSeq && !coverPath.empty()) {
    QFile::remove(q(coverPath));
    coverPath.clear();
  }
  if (!s.Title.empty()) {
    const Item* it = s.Cur >= 0 && s.Cur < static_cast<int>(items.size()) ? &items[static_cast<size_t>(s.Cur)] : nullptr;
    const std::string path = it ? it->Path : std::string();
    if (s.Cur != trackCur || path != trackPath || shown.track.id == 0) {
      trackCur = s.Cur;
      trackPath = path;
      ++nextId;
    }
    MprisTrack& t = now.track;
    t.id = nextId;
    t.title = it && !it->Song.empty() ? it->Song : s.Title;
    if (it) t.artist = it->Artist;
    t.durationNs = s.Dur > 0 ? s.Dur : (it ? it->Dur : 0);
    t.path = path;
    t.coverPath = coverPath;
  } else {
    trackCur = -1;
    trackPath.clear();
  }
  if (now == shown) return;
  const MprisState was = std::move(shown);
  shown = std::move(now);
  announce(was);
}

void MediaKeys::coverShown(int seq, std::shared_ptr<const Image> picture) {
  if (!picture) return;
  app.background([this, seq, picture] {
    std::string path = writeCover(*picture, seq);
    if (path.empty()) return;
    app.sync([this, seq, path] {
      if (seq != app.coverSeq) {
        QFile::remove(q(path));
        return;
      }
      if (!coverPath.empty() && coverPath != path) QFile::remove(q(coverPath));
      coverPath = path;
      coverSeq = seq;
    });
  });
}

void MediaKeys::announce(const MprisState& was) {
  if (!attached) return;
  QVariantMap changed;
  if (shown.status != was.status) changed["PlaybackStatus"] = shown.status;
  if (shown.track != was.track) changed["Metadata"] = MprisMetadata(shown.track);
  if (shown.canPlay != was.canPlay)
    for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}) changed[name] = shown.canPlay;
  if (changed.isEmpty()) return;
  QDBusMessage signal =
      QDBusMessage::createSignal(kMprisPath, "org.freedesktop.DBus.Properties", "PropertiesChanged");
  signal << QString::fromLatin1(kPlayerInterface) << changed << QStringList();
  QDBusConnection::sessionBus().send(signal);
}

}  // namespace zc
