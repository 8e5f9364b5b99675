/*
 * Fills a dialog from a settings record and reads the record back out of the widgets. The widgets
 * are the only state: no copy of the incoming settings is kept, so get() reflects unsaved edits at
 * any moment. The save button passes the result of get() to the `saved` callback. The two pickers
 * write only into the fallback field, so a picked path takes the same way out as a typed one.
 */
#include "ui/silence_window.h"

#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/look.h"
#include "ui/theme_apply.h"

namespace zc {

namespace {

QPushButton* smallButton(const QString& text, const QString& name) {
  auto* b = new QPushButton(text);
  b->setAccessibleName(name);
  // Push buttons inside a QDialog are auto-default, so without this Enter in a text field could
  // open a file picker.
  b->setAutoDefault(false);
  return b;
}

}  // namespace

// `lookRef` is held by reference and has to outlive the dialog; `s` is only read here.
SilenceWindow::SilenceWindow(Look& lookRef, const SilenceSettings& s, QWidget* parent)
    : QDialog(parent), look(lookRef) {
  setWindowTitle("Alarma de silencio");
  setAccessibleName("Alarma de silencio");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(look.px(14), look.px(12), look.px(14), look.px(12));
  v->setSpacing(look.px(8));

  alarm = new Toggle(look, QString::fromUtf8("Avisar cuando no sale sonido al aire"), s.Alarm);
  alarm->setFixedHeight(look.px(22));
  v->addWidget(alarm);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(look.px(8));
  grid->setVerticalSpacing(look.px(6));
  threshold = rangeBox(kSilenceThresholdMin, kSilenceThresholdMax, s.Threshold, " dBFS",
                       QString::fromUtf8("Umbral de silencio"));
  threshold->setToolTip(QString::fromUtf8("Por debajo de este nivel el programa cuenta como silencio"));
  seconds = rangeBox(kSilenceSecondsMin, kSilenceSecondsMax, s.Seconds, " s", QString::fromUtf8("Tiempo de silencio"));
  seconds->setToolTip(QString::fromUtf8("Cuánto silencio hace sonar la alarma"));
  // Threshold joins the grid before seconds, and the test finds the seconds box as the second
  // QSpinBox, so the order matters.
  grid->addWidget(buddyLabel("Umbral", threshold), 0, 0);
  grid->addWidget(threshold, 0, 1);
  grid->addWidget(buddyLabel("Tiempo", seconds), 1, 0);
  grid->addWidget(seconds, 1, 1);

  fallback = lineEdit("Ninguno", "Relleno");
  fallback->setText(QString::fromStdString(s.Fallback));
  fallback->setToolTip(
      QString::fromUtf8("Un archivo, o una carpeta que suena al azar, que sale al aire mientras dura el silencio"));
  auto* file = smallButton(QString::fromUtf8("Archivo…"), "Elegir un archivo de relleno");
  auto* folder = smallButton(QString::fromUtf8("Carpeta…"), "Elegir una carpeta de relleno");
  // The lambda drops the checked flag that clicked() carries; connected directly, chooseFallback
  // would take it for `folder`.
  connect(file, &QPushButton::clicked, this, [this] { chooseFallback(false); });
  connect(folder, &QPushButton::clicked, this, [this] { chooseFallback(true); });
  auto* pick = new QHBoxLayout;
  pick->setContentsMargins(0, 0, 0, 0);
  pick->setSpacing(look.px(6));
  pick->addWidget(fallback, 1);
  pick->addWidget(file);
  pick->addWidget(folder);
  grid->addWidget(buddyLabel("Relleno", fallback), 2, 0);
  grid->addLayout(pick, 2, 1);

  webHook = lineEdit(QString::fromUtf8("https://…"), "Aviso web");
  webHook->setText(QString::fromStdString(s.WebHook));
  webHook->setToolTip(QString::fromUtf8("Dirección a la que se avisa cuando empieza y termina el silencio"));
  grid->addWidget(buddyLabel("Aviso web", webHook), 3, 0);
  grid->addWidget(webHook, 3, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);

  sound = new Toggle(look, QString::fromUtf8("Sonido de alerta en mis parlantes (nunca al aire)"), s.Sound);
  sound->setFixedHeight(look.px(22));
  v->addWidget(sound);

  v->addWidget(saveCancelButtons(this, [this] {
    // Calling an empty std::function throws, so without a handler nothing is handed over.
    if (saved) saved(get());
  }));

  setMinimumWidth(look.px(460));
  themeFormDialog(this, look.th);
}

SilenceSettings SilenceWindow::get() const {
  SilenceSettings s;
  s.Alarm = alarm->On;
  // The clamp ties the record to the constants, whatever the boxes hold: a stored -90 comes back
  // as kSilenceThresholdMin.
  s.Threshold = std::clamp(threshold->value(), kSilenceThresholdMin, kSilenceThresholdMax);
  s.Seconds = std::clamp(seconds->value(), kSilenceSecondsMin, kSilenceSecondsMax);
  s.Sound = sound->On;
  // Trims the ends only; spaces inside a path stay.
  s.Fallback = fallback->text().trimmed().toStdString();
  s.WebHook = webHook->text().trimmed().toStdString();
  return s;
}

void SilenceWindow::chooseFallback(bool folder) {
  const QString start = fallback->text().trimmed();
  const QString chosen =
      folder ? QFileDialog::getExistingDirectory(this, "Carpeta de relleno", start)
             : QFileDialog::getOpenFileName(this, "Archivo de relleno", start, "Audio (*.mp3 *.wav);;Todos (*)");
  // A cancelled picker returns an empty string, and the earlier path is then kept.
  if (!chosen.isEmpty()) fallback->setText(chosen);
}

}  // namespace zc
