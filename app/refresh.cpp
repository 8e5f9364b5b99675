// The 60 ms refresh and the live widgets' painting: texts rewritten only when
// they change, the meter and the progress bar repainted only when what they
// show moved, the six state widgets only when the repaint key changes.

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>
#include <chrono>

#include "app/app.h"
#include "app/push_to_talk.h"
#include "common/bitrate.h"
#include "record/recorder.h"
#include "ui/controls.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/meter.h"
#include "ui/status.h"

namespace zc {

namespace {

constexpr double kVUFloor = -48;

// Sets a label's text only when it differs: an unchanged label is not
// laid out or redrawn.
void setText(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

int progressFill(int width, int64_t pos, int64_t dur) {
  if (dur <= 0 || pos <= 0) return 0;
  return static_cast<int>(std::min<double>(width, static_cast<double>(width) * static_cast<double>(pos) /
                                                      static_cast<double>(dur)));
}

}  // namespace

void App::tick() {
  // 1. A space-bar release the window never saw.
  if (talkKey && pushToTalk) pushToTalk->releaseIfLetGo();

  // 2. What plays.
  const EngineStatus s = st->engine->Status();
  if (s.Title.empty()) {
    setText(mw->nowLbl, QStringLiteral("Sin reproducción"));
    setText(mw->subLbl, QStringLiteral("Agrega o arrastra canciones a la lista"));
  } else {
    const auto& items = model.items();
    const Item* it = s.Cur >= 0 && s.Cur < static_cast<int>(items.size()) ? &items[static_cast<size_t>(s.Cur)] : nullptr;
    QString now = QString::fromStdString(it && !it->Song.empty() ? it->Song : s.Title);
    if (s.Paused) now = QString::fromUtf8("En pausa · ") + now;
    setText(mw->nowLbl, now);
    setText(mw->subLbl, it ? QString::fromStdString(it->Artist) : QString());
  }

  // 3. Position and length.
  setText(mw->timeLbl, fmtDur(s.Pos) + " / " + fmtDur(s.Dur));

  // 4, 5. The encoder and streaming lines.
  const bool streaming = st->streamer->Active();
  const int row = mw->brCB->currentIndex();
  const int combo = row >= 0 && row < static_cast<int>(kBitrates.size()) ? kBitrates[static_cast<size_t>(row)] : 0;
  const QString encoder = encoderLine(shownBitrate(combo, streaming, cfg.Server.Bitrate));
  const StreamStats ss = st->streamer->Stats();
  setText(mw->statsLbl, statsLine(encoder, ss.Online, ss.OnAir.count(), ss.Bytes));

  // 6. The recording's running time, once a second.
  const RecStats rec = st->recorder.Stats();
  if (rec.Active) {
    const int sec = static_cast<int>(std::chrono::duration_cast<std::chrono::seconds>(rec.Elapsed).count());
    if (sec != recordingSecond) {
      recordingSecond = sec;
      mw->btnRec->update();
    }
  }

  // 7. The meter and the progress bar. The hold advances on every refresh;
  // the widgets are repainted when a bar, a marker or the read-out moved.
  const auto [l, r] = vuHold.update(s.PeakL, s.PeakR);
  vuLive = {l, r};
  const MeterHView view = meterHView(look, mw->vu->rect(), vuHold, l, r, kVUFloor);
  if (view != vuShown) {
    if (view.readout != vuShown.readout) mw->vu->notifyValueText();
    vuShown = view;
    mw->vu->update();
  }
  const int fill = progressFill(mw->progress->width(), s.Pos, s.Dur);
  if (fill != progressShown) {
    progressShown = fill;
    mw->progress->update();
  }

  // 8. The repaint key of the six state widgets.
  PaintKey key;
  key.talking = s.MicTalk || talkMouse || talkKey;
  key.micFixed = s.MicFixed;
  key.playing = s.Playing && !s.Paused;
  key.recording = rec.Active;
  key.online = online;
  key.stateText = stateText;
  key.onAirSeconds = online ? std::chrono::duration_cast<std::chrono::seconds>(ss.OnAir).count() : 0;
  key.streaming = streaming;
  key.text(paintKeyNext);
  if (paintKeyNext != paintKey) {
    paintKey.swap(paintKeyNext);
    for (QWidget* w : {static_cast<QWidget*>(mw->onAir), static_cast<QWidget*>(mw->connBtn),
                       static_cast<QWidget*>(mw->talkCard), static_cast<QWidget*>(mw->fixCard),
                       static_cast<QWidget*>(mw->btnPlay), static_cast<QWidget*>(mw->btnRec)})
      w->update();
    mw->onAir->notifyValueText();
  }

  // 9. The open processing windows' live meters.
  if (repaintOpenWindows) repaintOpenWindows();
}

void App::updateConnectBtn() {
  if (!mw) return;
  mw->connBtn->update();
  const bool active = st->streamer->Active();
  for (QWidget* w : std::initializer_list<QWidget*>{mw->kindCB, mw->brCB, mw->hostLE, mw->portNE, mw->passLE,
                                                    mw->nameLE})
    w->setEnabled(!active);
  const bool icecast = mw->kindCB->currentIndex() == 0;
  mw->mountLE->setEnabled(!active && icecast);
  mw->userLE->setEnabled(!active && icecast);
}

// ---------------------------------------------------------------- painting

void App::paintVU(QPainter& p, const QRect& r) {
  drawMeterHAt(p, look, r, vuHold, vuLive.first, vuLive.second, kVUFloor);
}

void App::paintOnAir(QPainter& p, const QRect& r) {
  p.fillRect(r, look.brush(look.th.Panel));
  const int64_t onAirNs = online ? st->streamer->Stats().OnAir.count() : 0;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(onAirColour(online, stateText, look.th)));
  p.drawRoundedRect(r, look.px(8), look.px(8));
  p.setFont(look.fontBig);
  p.setPen(Qt::white);
  p.drawText(r, Qt::AlignCenter | Qt::TextSingleLine,
             p.fontMetrics().elidedText(onAirText(online, stateText, onAirNs), Qt::ElideRight, r.width()));
}

void App::paintProgress(QPainter& p, const QRect& r) {
  p.fillRect(r, look.brush(look.th.Panel));
  const EngineStatus s = st->engine->Status();
  const int h = look.px(6);
  const int top = (r.height() - h) / 2;
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(look.brush(look.th.Border));
  p.drawRoundedRect(QRect(0, top, r.width(), h), h, h);
  const int fill = progressFill(r.width(), s.Pos, s.Dur);
  if (fill > h) {
    p.setBrush(look.brush(look.th.Accent));
    p.drawRoundedRect(QRect(0, top, fill, h), h, h);
  }
}

void App::paintCover(QPainter& p, const QRect& r) {
  p.fillRect(r, look.brush(look.th.Panel));
  const int a = std::min(r.width(), r.height());
  const int x = (r.width() - a) / 2, y = (r.height() - a) / 2;
  if (coverImg) {
    const QPixmap pm = look.scaledBitmap(QStringLiteral("cover"), coverImg, devicePixels(p, a));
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
  if (!iconPic) return;
  const int f = a * 46 / 100;
  const QPixmap mark = look.scaledBitmap(QStringLiteral("logo"), iconPic, devicePixels(p, f));
  if (!mark.isNull()) {
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawPixmap(QRect(x + (a - f) / 2, y + (a - f) / 2, f, f), mark);
  }
}

void App::installPainters() {
  mw->vu->paint = [this](QPainter& p, const QRect& r) { paintVU(p, r); };
  mw->vu->valueText = [this] { return peakLabel(vuHold.max) + " dB"; };
  mw->onAir->paint = [this](QPainter& p, const QRect& r) { paintOnAir(p, r); };
  mw->onAir->valueText = [this] {
    return onAirText(online, stateText, online ? st->streamer->Stats().OnAir.count() : 0);
  };
  mw->progress->paint = [this](QPainter& p, const QRect& r) { paintProgress(p, r); };
  mw->progress->valueText = [this] {
    const EngineStatus s = st->engine->Status();
    return fmtDur(s.Pos) + " / " + fmtDur(s.Dur);
  };
  mw->cover->paint = [this](QPainter& p, const QRect& r) { paintCover(p, r); };
}

}  // namespace zc
