#pragma once

// The playlist as the table shows it: a snapshot of the engine's list and its
// current index, replaced as a whole when the engine reports a change. The
// view never reads the engine: data() only looks at the snapshot.
//
// Threads: window thread only.

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <vector>

#include "media/item.h"
#include "ui/theme.h"

namespace zc {

// "1 canción" / "3 canciones".
QString plural(int count, const QString& singular, const QString& pluralPhrase);

class listModel : public QAbstractTableModel {
 public:
  explicit listModel(QObject* parent = nullptr) : QAbstractTableModel(parent) {}

  // Replaces the snapshot; the view is told that every row was reset, or,
  // when only the current track moved, that its old and new rows changed.
  void reset(std::vector<Item> snapshot, int current);
  // Row colours come from this theme (none: the view's own).
  void setTheme(const Theme* theme);
  // The drop target a row drag shows, painted in the accent colour; -1: none.
  // The drop target of a drag: painted in the accent mixed this far into
  // the panel colour, with ordinary text.
  static constexpr double kDropTint = 0.35;
  void setDropRow(int row);
  int dropRow() const { return drop_; }
  const std::vector<Item>& items() const { return items_; }
  int current() const { return cur_; }

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  std::vector<Item> items_;
  int cur_ = -1;
  int drop_ = -1;
  const Theme* theme_ = nullptr;
};

}  // namespace zc
