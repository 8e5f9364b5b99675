// The playlist's window side. The table shows the model's snapshot only;
// every change goes to the engine, whose change report (posted to the window
// thread) refreshes the snapshot. Where the window needs the result at once
// (a selection after a move or a drop) it refreshes right away.

#include <QFileDialog>

#include "app/app.h"
#include "ui/main_window.h"
#include "ui/playlist_view.h"

namespace zc {

void App::refreshList() {
  const int selected = mw->playlist().currentRow();
  model.reset(st->engine->Items(), st->engine->Status().Cur);
  if (selected >= 0 && selected < model.rowCount()) mw->playlist().selectRow(selected);
}

bool App::selectedItem(Item& out) {
  const int row = mw->playlist().currentRow();
  if (row < 0) return false;
  const std::vector<Item> items = st->engine->Items();
  if (row >= static_cast<int>(items.size())) return false;
  out = items[static_cast<size_t>(row)];
  return true;
}

void App::removeSelected() {
  const int row = mw->playlist().currentRow();
  if (row < 0) return;
  st->engine->Remove(row);
  refreshList();
  // Keep a row selected, so Delete can be pressed again.
  const int left = model.rowCount();
  if (left > 0) mw->playlist().selectRow(std::min(row, left - 1));
}

void App::addFiles() {
  QFileDialog dialog(mw, "Agregar audio");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setNameFilters({"Audio (*.mp3 *.wav *.MP3 *.WAV)", "Todos (*)"});
  if (dialog.exec() != QDialog::Accepted) return;
  std::vector<std::string> paths;
  for (const QString& f : dialog.selectedFiles()) paths.push_back(f.toStdString());
  if (!paths.empty()) st->engine->AddAt(paths, -1);
}

void App::dropFiles(const std::vector<std::string>& paths, int position) {
  Engine& e = *st->engine;
  const int before = static_cast<int>(e.Items().size());
  e.AddAt(paths, position);
  const int added = static_cast<int>(e.Items().size()) - before;
  if (added <= 0) {
    log("Esos archivos no son MP3 ni WAV.");
    return;
  }
  const int p = position < 0 || position > before ? before : position;
  refreshList();
  mw->playlist().selectRow(p);
  const QString what = plural(added, QString::fromUtf8("canción agregada"), QString::fromUtf8("canciones agregadas"));
  if (p < before)
    log(what.toStdString() + " en la posición " + std::to_string(p + 1) + ".");
  else
    log(what.toStdString() + " al final.");
}

void App::moveTo(int from, int to) {
  const int at = st->engine->MoveTo(from, to);
  refreshList();
  mw->playlist().selectRow(at);
}

}  // namespace zc
