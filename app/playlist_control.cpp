/*
 * Carries out the presenter's playlist commands. callbacks() hands the view a function for each
 * command in its set, and changes to the list go to the engine, which holds it. refreshList copies
 * the engine's items and current index into app.model, so a method that needs the new rows at once
 * calls it before selecting one. Methods that look up an item check the row against a fresh copy
 * of the engine's items.
 */
#include "app/playlist_control.h"

#include <QApplication>
#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QProcess>
#include <QUrl>

#include "app/app.h"
#include "ui/format.h"
#include "ui/main_window.h"

namespace zc {

PlaylistControl::PlaylistControl(App& a, PlaylistView& v) : app(a), view(v) {}

PlaylistView::Callbacks PlaylistControl::callbacks() {
  // Some callbacks copy this raw pointer, so they are valid only while app.st keeps the same
  // engine.
  Engine* e = app.st->engine.get();
  PlaylistView::Callbacks cb;
  cb.addFiles = [this] { addFiles(); };
  cb.removeSelected = [this] { removeSelected(); };
  cb.clearList = [this] { clearList(); };
  cb.play = [e](int row) { e->Play(row); };
  cb.playNext = [this, e](int row) { view.selectRow(e->PlayNext(row)); };
  cb.duplicate = [this, e](int row) { view.selectRow(e->Duplicate(row)); };
  cb.move = [this, e](int row, int offset) { view.selectRow(e->Move(row, offset)); };
  cb.copyTitle = [this](int row) { copyTitle(row); };
  cb.openFolder = [this](int row) { openFolder(row); };
  cb.moveTo = [this](int from, int to) { moveTo(from, to); };
  return cb;
}

void PlaylistControl::refreshList() {
  const int selected = view.currentRow();
  app.model.reset(app.st->engine->Items(), app.st->engine->Status().Cur);
  // The selection is kept by row number, not by track. With row 3 selected and only 3 rows left, 3
  // < 3 fails and nothing is reselected.
  if (selected >= 0 && selected < app.model.rowCount()) view.selectRow(selected);
}

bool PlaylistControl::selectedItem(Item& out) {
  const int row = view.currentRow();
  if (row < 0) return false;
  const std::vector<Item> items = app.st->engine->Items();
  // The view's row may be out of step with the engine's list, so it is checked against the copy
  // that is indexed. When false is returned, out is untouched.
  if (row >= static_cast<int>(items.size())) return false;
  out = items[static_cast<size_t>(row)];
  return true;
}

void PlaylistControl::removeSelected() {
  const int row = view.currentRow();
  if (row < 0) return;
  app.st->engine->Remove(row);
  refreshList();
  // Keep a row selected, so Delete can be pressed again.
  const int left = app.model.rowCount();
  // Removing row 4 of 5 leaves 4 rows, and min(4, 3) selects row 3, the new last one. Removing row
  // 1 selects row 1 again, now the track that followed.
  if (left > 0) view.selectRow(std::min(row, left - 1));
}

void PlaylistControl::addFiles() {
  QFileDialog dialog(app.mw, "Agregar audio");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters({"Audio (*.mp3 *.wav *.MP3 *.WAV)", "Todos (*)"});
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> paths;
  for (const QString& f : dialog.selectedFiles()) paths.push_back(f.toStdString());
  // A position of -1 adds at the end.
  if (!paths.empty()) app.st->engine->AddAt(paths, -1);
}

void PlaylistControl::dropFiles(const std::vector<std::string>& paths, int position) {
  Engine& e = *app.st->engine;
  const int before = static_cast<int>(e.Items().size());
  e.AddAt(paths, position);
  // Counted by how much the list grew, so files that the engine did not take are left out of the
  // message.
  const int added = static_cast<int>(e.Items().size()) - before;
  if (added <= 0) {
    app.log("Esos archivos no son MP3 ni WAV.");
    return;
  }
  // The row of the first added file. With 10 rows before, positions -1 and 12 both give 10,
  // reported as the end; position 3 stays 3 and is reported as 4, since the presenter counts from
  // one.
  const int p = position < 0 || position > before ? before : position;
  refreshList();
  view.selectRow(p);
  const QString what = plural(added, QString::fromUtf8("canción agregada"), QString::fromUtf8("canciones agregadas"));
  if (p < before)
    app.log(what.toStdString() + " en la posición " + std::to_string(p + 1) + ".");
  else
    app.log(what.toStdString() + " al final.");
}

void PlaylistControl::moveTo(int from, int to) {
  const int at = app.st->engine->MoveTo(from, to);
  // The returned row belongs to the new order, so the model must be refreshed before it is
  // selected.
  refreshList();
  view.selectRow(at);
}

void PlaylistControl::clearList() {
  // Only an explicit Yes empties the list; No or closing the question leaves it alone.
  if (QMessageBox::question(app.mw, "Zorzalcast", QString::fromUtf8("¿Vaciar la lista?"),
                            QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes)
    app.st->engine->Clear();
}

void PlaylistControl::copyTitle(int row) {
  const auto items = app.st->engine->Items();
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  const std::string& title = items[static_cast<size_t>(row)].Title;
  QApplication::clipboard()->setText(QString::fromStdString(title));
  app.log("Título copiado: " + title);
}

void PlaylistControl::openFolder(int row) {
  const auto items = app.st->engine->Items();
  if (row < 0 || row >= static_cast<int>(items.size())) return;
  const QString path = QString::fromStdString(items[static_cast<size_t>(row)].Path);
  // Ask the file manager to show the file itself; fall back to opening its
  // folder. Asked without waiting: a file manager that is slow to answer
  // must not hold the window.
  const QString folder = QFileInfo(path).absolutePath();
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) {
    QProcess::startDetached("xdg-open", {folder});
    return;
  }
  QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
                                                  "org.freedesktop.FileManager1", "ShowItems");
  m << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
  // The main window is the watcher's parent, so a pending reply goes with it. The handler captures
  // only a copy of folder and does not depend on this object.
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m, 2000), app.mw);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher* w) {
    // An error also covers a file manager that has not answered within 2 seconds, so the folder is
    // opened then too.
    if (w->isError()) QProcess::startDetached("xdg-open", {folder});
    w->deleteLater();
  });
}

}  // namespace zc
