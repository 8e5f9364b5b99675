/*
 * Builds the player section's widgets in the constructor and afterwards feeds them through
 * setters, several of which compare with what is shown before touching a widget. Button clicks go
 * out through the stored callbacks, while the two volume knobs go through the mixer controls
 * instead. The cover and the bar are drawn by closures that lead back to paintCover and
 * paintProgress, which read the pictures, position and length last stored here. The Look passed in
 * is kept by reference and must outlive the view.
 */
#include "ui/player_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

#include "settings/archive_settings.h"
#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/format.h"
#include "ui/look.h"
#include "ui/mixer_controls.h"

namespace zc {

namespace {

// Filled pixels of a bar: a width of 200 at position 30 of 120 gives 50. An unknown length or a
// position at or before the start gives 0, and a position past the end stops at the full width.
int progressFill(int width, int64_t pos, int64_t dur) {
  if (dur <= 0 || pos <= 0) return 0;
  return static_cast<int>(std::min<double>(width, static_cast<double>(width) * static_cast<double>(pos) /
                                                      static_cast<double>(dur)));
}

}  // namespace

PlayerView::PlayerView(Look& lookRef, MixerControls& mixer) : look(lookRef) {
  auto* h = new QHBoxLayout(this);
  h->setContentsMargins(0, 0, 0, 0);
  h->setSpacing(look.px(12));
  h->setAlignment(Qt::AlignTop | Qt::AlignLeft);

  cover = new Canvas(look, "Portada", QAccessible::Graphic);
  cover->setFixedSize(look.px(92), look.px(92));
  cover->paint = [this](QPainter& p, const QRect& r) { paintCover(p, r); };
  h->addWidget(cover, 0, Qt::AlignTop);

  auto* col = new QVBoxLayout;
  col->setContentsMargins(0, 0, 0, 0);
  col->setSpacing(look.px(2));
  now = new ElidedLabel("Sin reproducción");
  now->setFont(QFont("Segoe UI", 12, QFont::Bold));
  // Its name is what it shows (the song); the section's word for it is the
  // description, so a screen reader's review reads the song.
  now->setObjectName("Sonando");
  now->setAccessibleDescription("Sonando");
  col->addWidget(now);
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  artist = new ElidedLabel("");
  artist->setProperty("muted", true);
  time = new QLabel("00:00 / 00:00");
  time->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  row->addWidget(artist, 1);
  row->addWidget(time);
  col->addLayout(row);
  progress = new Canvas(look, "Progreso", QAccessible::ProgressBar);
  progress->setFixedHeight(look.px(12));
  progress->paint = [this](QPainter& p, const QRect& r) { paintProgress(p, r); };
  // The text is made when asked for, from the latest position, so it stays right even when
  // setProgress saw no reason to repaint.
  progress->valueText = [this] { return fmtDur(pos) + " / " + fmtDur(dur); };
  col->addWidget(progress);

  auto* transport = new QHBoxLayout;
  transport->setContentsMargins(0, 0, 0, 0);
  transport->setSpacing(look.px(6));
  transport->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
  // Each button holds a pointer to a Callbacks member, not the function in it, and looks it up at
  // the click. That lets setCallbacks run after construction; until then a click finds an empty
  // function and does nothing.
  auto iconBtn = [&](int size, const QString& tip, const QString& icon, std::function<void()> Callbacks::*fn) {
    auto* b = new IconButton(look, icon, tip, size, [this, fn] {
      if (cb.*fn) (cb.*fn)();
    });
    transport->addWidget(b);
    return b;
  };
  prev = iconBtn(34, "Anterior", "prev", &Callbacks::prev);
  play = iconBtn(40, "Reproducir / Pausa", "play", &Callbacks::togglePlay);
  stop = iconBtn(34, "Detener", "stop", &Callbacks::stop);
  next = iconBtn(34, "Siguiente", "next", &Callbacks::next);
  transport->addSpacing(look.px(8));
  rec = new RecButton(look);
  rec->onLeft = [this] {
    if (cb.record) cb.record();
  };
  rec->onRight = [this] {
    if (cb.recordMenu) cb.recordMenu();
  };
  rec->elapsed = [this]() -> int64_t { return cb.recordingElapsed ? cb.recordingElapsed() : 0; };
  rec->setToolTip(recordTip(kRecFormatMp3, {}));
  rec->setFixedSize(look.px(56), look.px(60));
  transport->addWidget(rec);
  transport->addStretch(1);
  music = new Knob(look, QString::fromUtf8("Música"), 80, 80);
  music->setToolTip(
      QString::fromUtf8("Volumen de la música AL AIRE (arrastra o usa la rueda; doble clic = 80%)"));
  speakers = new Knob(look, "Parlantes", 100, 100);
  speakers->setToolTip(
      QString::fromUtf8("Volumen de TUS parlantes; lo que sale al aire no cambia (doble clic = 100%)"));
  // Registering assigns each knob's OnChange, so another handler assigned to it later would cut
  // the knob off from the mixer. The mixer also keeps pointers to both knobs, and they must exist
  // whenever it uses these keys.
  mixer.add("MusicVol", music);
  mixer.add("SpeakerVol", speakers);
  for (Knob* k : {music, speakers}) {
    k->setFixedSize(look.px(72), look.px(64));
    transport->addWidget(k);
  }
  col->addLayout(transport);
  h->addLayout(col, 1);
}

void PlayerView::setCallbacks(Callbacks callbacks) { cb = std::move(callbacks); }

void PlayerView::setNowPlaying(const QString& nowText, const QString& artistText) {
  setTextIfChanged(now, nowText);
  setTextIfChanged(artist, artistText);
}

void PlayerView::setTime(const QString& text) { setTextIfChanged(time, text); }

// Position and length are stored on each call, but a repaint waits for a whole pixel: on a 200
// pixel bar a four-minute track moves one pixel every 1.2 seconds. progressShown starts at -1, so
// the first call repaints even at 0.
void PlayerView::setProgress(int64_t position, int64_t length) {
  pos = position;
  dur = length;
  const int fill = progressFill(progress->width(), pos, dur);
  if (fill != progressShown) {
    progressShown = fill;
    progress->update();
  }
}

void PlayerView::setCover(std::shared_ptr<const Image> coverPicture) {
  picture = std::move(coverPicture);
  // The scaled copy of the previous track's cover goes with it.
  look.forgetBitmaps(QStringLiteral("cover|"));
  cover->update();
}

void PlayerView::setPlaceholder(std::shared_ptr<const Image> m) {
  mark = std::move(m);
  cover->update();
}

// Any format other than FLAC reads as MP3. It is static and takes everything as arguments, so the
// constructor can use it with an empty warning for the first tooltip.
QString PlayerView::recordTip(const std::string& format, const QString& warning) {
  QString tip = QString::fromUtf8(format == kRecFormatFlac ? "Grabar en FLAC  (clic derecho: carpeta)"
                                                           : "Grabar en MP3  (clic derecho: carpeta)");
  if (!warning.isEmpty()) tip += "\n" + warning;
  return tip;
}

void PlayerView::setRecordTip(const std::string& format, const QString& warning) {
  const QString tip = recordTip(format, warning);
  if (rec->toolTip() != tip) rec->setToolTip(tip);
}

// The number only decides when to repaint; the button gets its running time through the elapsed
// closure. Calling this many times within one second therefore costs one repaint.
void PlayerView::setRecordingSecond(int second) {
  if (second == recordingShown) return;
  recordingShown = second;
  rec->update();
}

void PlayerView::repaintState() {
  play->update();
  rec->update();
}

void PlayerView::paintProgress(QPainter& p, const QRect& r) {
  p.fillRect(r, look.brush(look.th.Panel));
  const int h = look.px(6);
  const int top = (r.height() - h) / 2;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(look.th.Border));
  p.drawRoundedRect(QRect(0, top, r.width(), h), h, h);
  const int fill = progressFill(r.width(), pos, dur);
  // A fill no wider than the bar is high has no room for its rounded ends, so it is left out: with
  // a 6 pixel bar, colour appears from 7 pixels on.
  if (fill > h) {
    p.setBrush(look.brush(look.th.Accent));
    p.drawRoundedRect(QRect(0, top, fill, h), h, h);
  }
}

void PlayerView::paintCover(QPainter& p, const QRect& r) {
  p.fillRect(r, look.brush(look.th.Panel));
  const int a = std::min(r.width(), r.height());
  // Centres the largest square that fits: in an area of 100 by 92 the side is 92, x is 4 and y is
  // 0.
  const int x = (r.width() - a) / 2, y = (r.height() - a) / 2;
  if (picture) {
    // The bitmap is requested at the size devicePixels gives for the side, yet drawn into a square
    // measured in the painter's own units. If scaling yields a null pixmap, control falls through
    // to the plate below instead of leaving a bare panel.
    const QPixmap pm = look.scaledBitmap(QStringLiteral("cover"), picture, devicePixels(p, a));
    if (!pm.isNull()) {
      p.setRenderHint(QPainter::SmoothPixmapTransform);
      p.drawPixmap(QRect(x, y, a, a), pm);
      return;
    }
  }
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(look.th.Edit));
  p.drawRoundedRect(QRect(x, y, a, a), look.px(10), look.px(10));
  if (!mark) return;
  // The mark takes 46 percent of the side, rounded down: a side of 92 gives 42, which leaves a
  // margin of 25 all round.
  const int f = a * 46 / 100;
  const QPixmap m = look.scaledBitmap(QStringLiteral("logo"), mark, devicePixels(p, f));
  if (!m.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(x + (a - f) / 2, y + (a - f) / 2, f, f), m);
  }
}

}  // namespace zc
