/*
 * Builds the settings dialog from an ArchiveForm, keeps the folder fields in step with their
 * switches, and reads the widgets back into a new form. The constructor fills the widgets first
 * and wires them afterwards; from then on a click on a folder's Toggle runs OnChange and so
 * follow(), which fills an empty field and enables or greys it. The widgets hold the only copy of
 * the edited values: get() reads them afresh on every call, and the save button hands its result
 * to the saved callback. Nothing is stored or applied here.
 */
#include "ui/archive_window.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/controls.h"
#include "ui/form_kit.h"
#include "ui/look.h"
#include "ui/theme_apply.h"

namespace zc {

namespace {

// Both choosers show the same word, so the accessible name is what tells a screen reader which
// folder a button belongs to.
QPushButton* folderButton(const QString& name) {
  auto* b = new QPushButton(QString::fromUtf8("Carpeta…"));
  b->setAccessibleName(name);
  // Push buttons in a QDialog are auto-default unless told otherwise, and Return typed in a field
  // could then open a folder chooser.
  b->setAutoDefault(false);
  return b;
}

// A field and its chooser on one line.
QHBoxLayout* fieldWithButton(Look& look, QLineEdit* field, QPushButton* button) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(look.px(6));
  row->addWidget(field, 1);
  row->addWidget(button);
  return row;
}

// A section's heading: the presenter scans the window by these.
QLabel* heading(const Look& look, const QString& text) {
  auto* label = new QLabel(text);
  label->setFont(look.fontBold);
  return label;
}

}  // namespace

// Widgets and inner layouts are made without a parent and pass to the dialog once they are added
// to v, so Qt deletes them with it. Keep the wiring and the tab order at the end: both use the
// member pointers, which are null until the sections above have run.
ArchiveWindow::ArchiveWindow(Look& lookRef, const ArchiveForm& form, std::string nowPlayingFolder,
                             std::string playLogFolder, QWidget* parent)
    : QDialog(parent), look(lookRef) {
  setWindowTitle("Archivo y registro");
  setAccessibleName("Archivo y registro");
  auto* v = new QVBoxLayout(this);
  v->setContentsMargins(look.px(14), look.px(12), look.px(14), look.px(12));
  v->setSpacing(look.px(8));

  // Now playing.
  v->addWidget(heading(look, QString::fromUtf8("Ahora suena")));
  // The form has no flag for the switch: a folder that is not empty means on, and get() says off
  // by leaving the folder empty.
  nowOn = new Toggle(look, QString::fromUtf8("Archivos de «ahora suena»"), !form.NowPlaying.Folder.empty());
  nowOn->setFixedHeight(look.px(22));
  nowOn->setToolTip(QString::fromUtf8(
      "ahora.txt, ahora.json y la tapa, renovados con cada canción: para OBS o la página de la emisora"));
  v->addWidget(nowOn);
  auto* grid = new QGridLayout;
  grid->setContentsMargins(0, 0, 0, 0);
  grid->setHorizontalSpacing(look.px(8));
  grid->setVerticalSpacing(look.px(6));
  nowFolder = lineEdit("Ninguna", QString::fromUtf8("Carpeta de «ahora suena»"));
  nowFolder->setText(QString::fromStdString(form.NowPlaying.Folder));
  nowChoose = folderButton(QString::fromUtf8("Elegir la carpeta de «ahora suena»"));
  grid->addWidget(buddyLabel("Carpeta", nowFolder), 0, 0);
  grid->addLayout(fieldWithButton(look, nowFolder, nowChoose), 0, 1);
  // The same built-in template get() falls back on for a blank field, since the fresh ArchiveForm
  // there starts from these defaults.
  const NowPlayingSettings defaults;
  nowTemplate = lineEdit(QString::fromStdString(defaults.Template), "Plantilla del texto");
  nowTemplate->setText(QString::fromStdString(form.NowPlaying.Template));
  nowTemplate->setToolTip(QString::fromUtf8(
      "Campos: {artista} {titulo} {album} {duracion} {emisora} {oyentes}"));
  grid->addWidget(buddyLabel("Plantilla", nowTemplate), 1, 0);
  grid->addWidget(nowTemplate, 1, 1);
  grid->setColumnStretch(1, 1);
  v->addLayout(grid);

  // Play log.
  v->addSpacing(look.px(4));
  v->addWidget(heading(look, QString::fromUtf8("Registro")));
  logOn = new Toggle(look, QString::fromUtf8("Registro de lo emitido (CSV)"), !form.PlayLog.empty());
  logOn->setFixedHeight(look.px(22));
  logOn->setToolTip(QString::fromUtf8("Un archivo por día con cada canción y cada intervención al aire"));
  v->addWidget(logOn);
  auto* logGrid = new QGridLayout;
  logGrid->setContentsMargins(0, 0, 0, 0);
  logGrid->setHorizontalSpacing(look.px(8));
  logFolder = lineEdit("Ninguna", "Carpeta del registro");
  logFolder->setText(QString::fromStdString(form.PlayLog));
  logChoose = folderButton("Elegir la carpeta del registro");
  logGrid->addWidget(buddyLabel("Carpeta", logFolder), 0, 0);
  logGrid->addLayout(fieldWithButton(look, logFolder, logChoose), 0, 1);
  logGrid->setColumnStretch(1, 1);
  v->addLayout(logGrid);

  // Recording.
  v->addSpacing(look.px(4));
  v->addWidget(heading(look, QString::fromUtf8("Grabación")));
  split = new Toggle(look, "Dividir cada hora", form.RecSplit);
  split->setFixedHeight(look.px(22));
  split->setToolTip(QString::fromUtf8("Un archivo nuevo en cada hora en punto, sin perder ni repetir sonido"));
  v->addWidget(split);
  format = new QComboBox;
  format->setAccessibleName(QString::fromUtf8("Formato de grabación"));
  // The stored value travels as item data, so the visible label can be reworded without changing
  // what get() returns.
  format->addItem("MP3", QString::fromLatin1(kRecFormatMp3));
  format->addItem(QString::fromUtf8("FLAC (sin pérdida)"), QString::fromLatin1(kRecFormatFlac));
  // The index depends on the order of the addItem calls above: MP3 is 0, FLAC is 1. Any other
  // stored text, such as "ogg", selects MP3 and is saved as MP3.
  format->setCurrentIndex(form.RecFormat == kRecFormatFlac ? 1 : 0);
  auto* formatRow = new QHBoxLayout;
  formatRow->setContentsMargins(0, 0, 0, 0);
  formatRow->setSpacing(look.px(8));
  formatRow->addWidget(buddyLabel(QString::fromUtf8("Formato de grabación"), format));
  formatRow->addWidget(format);
  formatRow->addStretch(1);
  v->addLayout(formatRow);

  // The switches lead the fields they open.
  const auto wire = [this](Toggle* on, QLineEdit* folder, QPushButton* choose, std::string fallback,
                           const QString& title) {
    // The bool argument can be ignored because Toggle::click() flips On before it calls OnChange,
    // so follow() already reads the new state.
    on->OnChange = [this, on, folder, choose, fallback](bool) { follow(on, folder, choose, fallback); };
    // The first pass gets an empty fallback: it only sets what is enabled, and opening the window
    // never writes a default folder into a field.
    follow(on, folder, choose, {});
    connect(choose, &QPushButton::clicked, this, [this, folder, title] { chooseFolder(folder, title); });
  };
  wire(nowOn, nowFolder, nowChoose, std::move(nowPlayingFolder), QString::fromUtf8("Carpeta de «ahora suena»"));
  wire(logOn, logFolder, logChoose, std::move(playLogFolder), "Carpeta del registro");
  // Top to bottom, as the eye reads it.
  QWidget* const order[] = {nowOn, nowFolder, nowChoose, nowTemplate, logOn, logFolder, logChoose, split, format};
  // Qt links only widgets of the same window, so this has to wait until the layouts above have
  // moved them all into the dialog.
  for (size_t i = 1; i < std::size(order); ++i) setTabOrder(order[i - 1], order[i]);

  // The form is read at the moment of the click, so it carries the latest edits; with no callback
  // set, nothing is handed over.
  v->addWidget(saveCancelButtons(this, [this] {
    if (saved) saved(get());
  }));

  setMinimumWidth(look.px(480));
  themeFormDialog(this, look.th);
}

// With the fallback "/datos/registro", switching on turns a field holding only blanks into that
// path, while a field holding "/srv/a" is left alone.
void ArchiveWindow::follow(Toggle* on, QLineEdit* folder, QPushButton* choose, const std::string& fallback) {
  // The folder typed before the switch went off stays in the field (greyed),
  // so switching back on brings it back rather than the default.
  if (on->On && folder->text().trimmed().isEmpty() && !fallback.empty())
    folder->setText(QString::fromStdString(fallback));
  folder->setEnabled(on->On);
  choose->setEnabled(on->On);
  // The template belongs to the now-playing switch alone; the play log's switch must not touch it.
  if (on == nowOn && nowTemplate) nowTemplate->setEnabled(on->On);
}

// A folder is copied only while its switch is on, so a greyed field may still show "/srv/a" while
// the form says "". With the switch on, "  /srv/a  " comes back as "/srv/a".
ArchiveForm ArchiveWindow::get() const {
  ArchiveForm f;
  if (nowOn->On) f.NowPlaying.Folder = nowFolder->text().trimmed().toStdString();
  // The template is kept as typed (its blanks may be the overlay's layout);
  // one with nothing in it would write an empty file on every song.
  if (!nowTemplate->text().trimmed().isEmpty()) f.NowPlaying.Template = nowTemplate->text().toStdString();
  if (logOn->On) f.PlayLog = logFolder->text().trimmed().toStdString();
  f.RecSplit = split->On;
  // A combo box with no current item gives an empty string here, which also ends as MP3.
  f.RecFormat = format->currentData().toString() == QLatin1String(kRecFormatFlac) ? kRecFormatFlac : kRecFormatMp3;
  return f;
}

void ArchiveWindow::chooseFolder(QLineEdit* folder, const QString& title) {
  // The chooser opens at the folder now in the field. Cancelling returns an empty string, which
  // must not wipe what was there.
  const QString chosen = QFileDialog::getExistingDirectory(this, title, folder->text().trimmed());
  if (!chosen.isEmpty()) folder->setText(chosen);
}

}  // namespace zc
