#include "ui/playlist_rows.h"

#include <QPainter>

#include "ui/playlist_model.h"

namespace zc {

PlaylistRows::PlaylistRows(const listModel& m, QObject* parent) : QStyledItemDelegate(parent), model(m) {}

void PlaylistRows::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
  const bool selected = option.state & QStyle::State_Selected;
  if (!selected || index.row() != model.current()) {
    QStyledItemDelegate::paint(painter, option, index);
    return;
  }
  // The current track, selected: its own colours, and the selection as an
  // accent outline around the whole row (each cell draws its part).
  QStyleOptionViewItem plain = option;
  plain.state &= ~QStyle::State_Selected;
  QStyledItemDelegate::paint(painter, plain, index);
  const QColor accent = option.palette.color(QPalette::Highlight);
  const QRect r = option.rect;
  const int w = 2;
  painter->save();
  painter->fillRect(QRect(r.left(), r.top(), r.width(), w), accent);
  painter->fillRect(QRect(r.left(), r.bottom() - w + 1, r.width(), w), accent);
  if (index.column() == 0) painter->fillRect(QRect(r.left(), r.top(), w, r.height()), accent);
  if (index.column() == model.columnCount() - 1) painter->fillRect(QRect(r.right() - w + 1, r.top(), w, r.height()), accent);
  painter->restore();
}

}  // namespace zc
