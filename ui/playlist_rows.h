#pragma once

// How a playlist row shows what it is. The selection is the palette's full
// accent; the current track keeps its own colour even while selected (the
// selection is then an accent outline around it); the drop target of a drag
// is a pale accent with ordinary text, so it never looks like the selection.
//
// Threads: window thread only.

#include <QStyledItemDelegate>

namespace zc {

class listModel;

class PlaylistRows : public QStyledItemDelegate {
 public:
  PlaylistRows(const listModel& model, QObject* parent);
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  const listModel& model;
};

}  // namespace zc
