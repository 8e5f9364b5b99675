#pragma once

// The "Lista de reproducción" section: the table over the playlist model,
// its row menu and row drag, the button bar and the repeat switch
// ("Repeat"). The table shows the model's snapshot only; every change is a
// callback to whoever owns the list.
//
// Threads: window thread only.

#include <QWidget>

#include <functional>

class QLabel;
class QMenu;
class QTableView;

namespace zc {

class Look;
class MixerControls;
class RowDrag;
class listModel;

class PlaylistView : public QWidget {
 public:
  struct Callbacks {
    std::function<void()> addFiles, removeSelected, clearList;
    std::function<void(int row)> play, playNext, duplicate, copyTitle, openFolder;
    std::function<void(int row, int offset)> move;
    std::function<void(int from, int to)> moveTo;  // a row dragged onto another
    // "Volumen y fundidos…": the levelling and transitions window.
    std::function<void()> openLevel;
    // The presenter showed (true) or hid the "Volumen" column.
    std::function<void(bool shown)> showLoudness;
  };

  PlaylistView(Look& look, listModel& model, MixerControls& mixer);
  void setCallbacks(Callbacks callbacks);

  // Moves the selection to `row` (when valid).
  void selectRow(int row);
  // The table's current row, -1 when none.
  int currentRow() const;
  // Where files dropped at `pos` (in `window`'s coordinates) go: the row
  // under it, one further in its lower half, the row count below the rows;
  // -1 (the end) outside the list.
  int dropPosition(const QWidget* window, const QPoint& pos) const;
  // Marks the row files dragged over `pos` would land at (-1: none).
  void markDrop(const QWidget* window, const QPoint& pos);
  void clearDropMark();
  // The song column takes the width the others leave.
  void fitSongColumn();
  void setListPalette(const QPalette& palette);
  // The measuring's progress: "Midiendo volumen 120/1000" while done <
  // total, hidden otherwise. The label sits in the section's title row.
  void setLoudnessProgress(int done, int total);
  QLabel* loudnessProgress() const { return progress; }

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void showRowMenu(const QPoint& pos);
  void showHeaderMenu(const QPoint& pos);
  // "Mostrar columna Volumen", checked while the presenter has not hidden
  // it; only levelling shows the column, so without it the entry is greyed.
  void addLoudnessEntry(QMenu& menu);
  // The loudness column came or went: its width, and the song column's.
  void columnsChanged();
  void run(const std::function<void(int)>& fn) const;

  Look& look;
  listModel& model;
  Callbacks cb;
  QTableView* table = nullptr;
  RowDrag* rowDrag = nullptr;
  QLabel* progress = nullptr;
};

}  // namespace zc
