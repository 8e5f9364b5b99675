/*
 * Shows an offered version and guards the window while its installation runs. install() moves the
 * stage to Installing and hands over to onInstall; the opener then feeds progress() and ends with
 * failed() or finished(). The stage decides what is accepted: a second install, late progress and
 * attempts to close are all checked against it.
 */
#include "ui/update_window.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/look.h"

namespace zc {

UpdateWindow::UpdateWindow(Look& look, const QString& version, const QString& running, const QString& notes,
                           QWidget* parent)
    : QDialog(parent) {
  setWindowTitle(QString::fromUtf8("Actualización disponible"));
  setFont(QFont("Segoe UI", 9));
  setMinimumSize(look.px(440), look.px(330));

  auto* col = new QVBoxLayout(this);
  col->setContentsMargins(look.px(18), look.px(14), look.px(18), look.px(14));
  col->setSpacing(look.px(8));

  titleLbl = new QLabel("Zorzalcast " + version, this);
  QFont big("Segoe UI", 15);
  big.setBold(true);
  titleLbl->setFont(big);
  col->addWidget(titleLbl);

  introLbl = new QLabel(QString::fromUtf8("Tienes la versión %1. Novedades:").arg(running), this);
  col->addWidget(introLbl);

  notesTE = new QPlainTextEdit(this);
  notesTE->setReadOnly(true);
  notesTE->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  notesTE->setMinimumHeight(look.px(120));
  notesTE->setPlainText(notes.isEmpty() ? QString::fromUtf8("• Mejoras y correcciones.") : notes);
  notesTE->setAccessibleName("Novedades");
  introLbl->setBuddy(notesTE);
  // The stretch of 1 gives the notes box the extra height when the window grows.
  col->addWidget(notesTE, 1);

  bar = new QProgressBar(this);
  bar->setRange(0, 100);
  bar->setValue(0);
  bar->setMaximumHeight(look.px(14));
  bar->setTextVisible(false);
  bar->setAccessibleName("Progreso de la descarga");
  bar->hide();
  col->addWidget(bar);

  statusLbl = new QLabel(
      QString::fromUtf8(
          "El programa se cerrará y se abrirá solo con la versión nueva. Si estabas al aire, vuelve al aire solo."),
      this);
  statusLbl->setWordWrap(true);
  statusLbl->setAccessibleName("Estado");
  col->addWidget(statusLbl);

  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->addStretch(1);
  laterBtn = new QPushButton(QString::fromUtf8("Más tarde"), this);
  // Push buttons in a QDialog are auto-default, so Return would press this one when it has the
  // focus. Switched off, Return goes to the default button, installBtn.
  laterBtn->setAutoDefault(false);
  row->addWidget(laterBtn);
  installBtn = new QPushButton("Actualizar ahora", this);
  QFont bold("Segoe UI", 9);
  bold.setBold(true);
  installBtn->setFont(bold);
  installBtn->setDefault(true);
  row->addWidget(installBtn);
  col->addLayout(row);

  connect(laterBtn, &QPushButton::clicked, this, &UpdateWindow::reject);
  connect(installBtn, &QPushButton::clicked, this, &UpdateWindow::install);
  installBtn->setFocus();
}

void UpdateWindow::install() {
  if (stage_ != Stage::Idle) return;
  // The stage and the widgets are set before onInstall runs, so a callback that reports back at
  // once, even with failed(), finds the window already in Installing and its result is not
  // overwritten afterwards.
  stage_ = Stage::Installing;
  setButtons(false);
  // failed() leaves the bar where it stopped, so a retry has to reset it.
  bar->setValue(0);
  bar->show();
  statusLbl->setText(QString::fromUtf8("Descargando…"));
  if (onInstall) onInstall();
}

void UpdateWindow::progress(int64_t done, int64_t total) {
  // A total of -1 or 0 leaves the plain download text and the bar alone, and keeps the division
  // below from dividing by zero.
  if (stage_ != Stage::Installing || total <= 0) return;
  statusLbl->setText(QString::asprintf("Descargando… %.1f de %.1f MB", static_cast<double>(done) / 1e6,
                                       static_cast<double>(total) / 1e6));
  // With 5000000 of 20000000 bytes the text reads 5.0 de 20.0 MB and the bar goes to 25.
  bar->setValue(static_cast<int>(done * 100 / total));
}

void UpdateWindow::failed(const QString& error) {
  stage_ = Stage::Idle;
  setButtons(true);
  statusLbl->setText("No se pudo actualizar: " + error);
}

void UpdateWindow::finished() {
  // The buttons stay disabled from install(), but leaving Installing lets reject() and
  // closeEvent() through again, so the opener can close the window.
  stage_ = Stage::Restarting;
  statusLbl->setText(QString::fromUtf8("Listo. Reiniciando Zorzalcast…"));
}

void UpdateWindow::setButtons(bool enabled) {
  laterBtn->setEnabled(enabled);
  installBtn->setEnabled(enabled);
  // A disabled button drops the keyboard focus; give it back where Return works.
  if (enabled) installBtn->setFocus();
}

void UpdateWindow::reject() {
  if (stage_ == Stage::Installing) return;
  QDialog::reject();
}

// Closing by the window frame or by close() arrives as this event, so it needs its own refusal.
// The opener must report failed() or finished() before close() can work.
void UpdateWindow::closeEvent(QCloseEvent* event) {
  if (stage_ == Stage::Installing) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

}  // namespace zc
