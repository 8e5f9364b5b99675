/*
 * Carries the archive settings between Config and the window as an ArchiveForm. show() fills the
 * window from the config; its callback returns the edited form, which is stored, saved and queued
 * on the station. The tooltip is rebuilt from the stored format and the last warning whenever
 * either changes.
 */
#include "app/archive_control.h"

#include <QDir>
#include <QStandardPaths>

#include "app/app.h"
#include "station/station.h"
#include "ui/format.h"
#include "ui/main_window.h"
#include "ui/player_view.h"

namespace zc {

ArchiveControl::ArchiveControl(App& a) : app(a) {}

ArchiveForm ArchiveControl::formOf(const Config& cfg) {
  ArchiveForm f;
  f.NowPlaying = cfg.NowPlaying;
  f.PlayLog = cfg.PlayLog;
  f.RecSplit = cfg.RecSplit;
  // Any value other than FLAC becomes MP3, so the form holds one of these two.
  f.RecFormat = cfg.RecFormat == kRecFormatFlac ? kRecFormatFlac : kRecFormatMp3;
  return f;
}

void ArchiveControl::store(Config& cfg, const ArchiveForm& f) {
  cfg.NowPlaying = f.NowPlaying;
  cfg.PlayLog = f.PlayLog;
  cfg.RecSplit = f.RecSplit;
  cfg.RecFormat = f.RecFormat;
}

std::string ArchiveControl::dataFolder() {
  const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
  if (base.isEmpty()) return {};
  return QDir(base).filePath("Zorzalcast").toStdString();
}

void ArchiveControl::show() {
  if (window) {
    window->raise();
    window->activateWindow();
    return;
  }
  const std::string data = dataFolder();
  window = new ArchiveWindow(app.look, formOf(app.cfg), data,
                             data.empty() ? std::string() : QDir(q(data)).filePath("registro").toStdString(), app.mw);
  // Closing deletes the window and the QPointer turns null, so the next show() builds a fresh one
  // from the current config.
  window->setAttribute(Qt::WA_DeleteOnClose);
  window->saved = [this](const ArchiveForm& f) { saved(f); };
  window->open();
}

void ArchiveControl::saved(const ArchiveForm& f) {
  if (f == formOf(app.cfg)) return;
  store(app.cfg, f);
  app.save(app.collect());
  // Must follow store(), because the tooltip reads RecFormat from app.cfg.
  updateRecordTip();
  // The station makes the folders and writes the files on its own worker;
  // applyArchive only queues the settings.
  app.st->applyArchive(app.cfg);
}

void ArchiveControl::setLowSpace(const std::string& warning) {
  if (warning == lowSpace) return;
  lowSpace = warning;
  updateRecordTip();
}

void ArchiveControl::updateRecordTip() {
  if (app.mw) app.mw->player().setRecordTip(app.cfg.RecFormat, q(lowSpace));
}

}  // namespace zc
