#include "ui/status_view.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>

#include "dsp/presets.h"
#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/look.h"
#include "ui/mixer_controls.h"

namespace zc {

namespace {

constexpr double kVUFloor = -48;

// The widest `button` is with any of `texts`; its own text is kept.
int widestWith(QPushButton* button, const QStringList& texts) {
  const QString own = button->text();
  int widest = 0;
  for (const QString& t : texts) {
    button->setText(t);
    widest = std::max(widest, button->sizeHint().width());
  }
  button->setText(own);
  return widest;
}

}  // namespace

StatusView::StatusView(Look& lookRef, MixerControls& mixer) : look(lookRef) {
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(0, 0, 0, 0);
  v->setSpacing(look.px(kRowGap));
  // A level bar to a screen reader (Qt's "indicator" reaches it as an
  // unknown role): the held peak in dB as its value, and in words.
  vu = new Canvas(look, "Nivel", QAccessible::ProgressBar);
  vu->setFixedHeight(look.px(40));
  vu->paint = [this](QPainter& p, const QRect& r) {
    drawMeterHAt(p, look, r, hold, live.first, live.second, kVUFloor);
  };
  vu->valueText = [this] { return peakLabel(hold.max) + " dB"; };
  vu->value = [this] { return std::clamp(hold.max, kVUFloor, 0.0); };
  vu->minimum = kVUFloor;
  vu->maximum = 0;
  v->addWidget(vu);
  // Never wider than the column: a long line (several servers) ends in "…"
  // and is whole in its tooltip and for a screen reader.
  stats = new ElidedLabel("MP3");
  stats->setProperty("muted", true);
  v->addWidget(stats);

  // The mute switch shares the master volume's row, and the two processing
  // buttons have a row of their own: with a preset's name in them
  // ("Efectos de micrófono: Personalizado") they need the whole width.
  auto* master = new QHBoxLayout;
  master->setContentsMargins(0, 0, 0, 0);
  master->setSpacing(look.px(6));
  QSlider* masterSlider = slider(100, "Volumen general");
  mixer.add("Master", masterSlider);
  master->addWidget(buddyLabel("Volumen general", masterSlider));
  master->addWidget(masterSlider, 1);
  auto* mute = new Toggle(look, "Silenciar mis parlantes", false);
  mixer.add("MuteOut", mute);
  mute->setFixedSize(look.px(180), look.px(22));
  master->addWidget(mute);
  v->addLayout(master);

  auto* buttons = new QWidget;
  auto* row = new QHBoxLayout(buttons);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(6));
  row->setAlignment(Qt::AlignVCenter);
  row->addStretch(1);
  micButton = new QPushButton(QString::fromUtf8("Efectos de micrófono"));
  micButton->setObjectName("micBtn");
  micButton->setToolTip(QString::fromUtf8("Limpieza, ecualizador, compresor, reverb y eco para tu voz"));
  connect(micButton, &QPushButton::clicked, this, [this] {
    if (cb.openMicFX) cb.openMicFX();
  });
  procButton = new QPushButton("Procesador");
  procButton->setObjectName("procBtn");
  procButton->setToolTip(QString::fromUtf8("Ecualizador, normalización, compresor y limitador del aire"));
  connect(procButton, &QPushButton::clicked, this, [this] {
    if (cb.openProc) cb.openProc();
  });
  micButton->setFixedHeight(look.px(kControlHeight));
  procButton->setFixedHeight(look.px(kControlHeight));
  row->addWidget(micButton);
  row->addWidget(procButton);
  // Room for the longest texts the buttons take, so that choosing a preset
  // never widens the column.
  QStringList micTexts{QString::fromUtf8("Efectos de micrófono"),
                       QString::fromUtf8("Efectos de micrófono: ") + QString::fromUtf8(kCustomPreset.data(), kCustomPreset.size())};
  for (const MicPreset& p : micPresets()) micTexts << QString::fromUtf8("Efectos de micrófono: ") + QString::fromStdString(p.Name);
  QStringList procTexts{QStringLiteral("Procesador (apagado)"),
                        QStringLiteral("Procesador: ") + QString::fromUtf8(kCustomPreset.data(), kCustomPreset.size())};
  for (const ProcPreset& p : procPresets()) procTexts << QStringLiteral("Procesador: ") + QString::fromStdString(p.Name);
  buttons->setMinimumWidth(widestWith(micButton, micTexts) + row->spacing() + widestWith(procButton, procTexts));
  v->addWidget(buttons);
}

void StatusView::setCallbacks(Callbacks callbacks) { cb = std::move(callbacks); }

void StatusView::setLevels(double left, double right) {
  live = hold.update(left, right);
  const MeterHView view = meterHView(look, vu->rect(), hold, live.first, live.second, kVUFloor);
  if (view != shown) {
    if (view.readout != shown.readout) vu->notifyValueText();
    shown = view;
    vu->update();
  }
}

void StatusView::setStats(const QString& line) {
  if (stats->text() == line) return;
  stats->setText(line);
  stats->setToolTip(line);
}

void StatusView::setProcText(const QString& text) { setTextIfChanged(procButton, text); }

void StatusView::setMicText(const QString& text) { setTextIfChanged(micButton, text); }

}  // namespace zc
