#pragma once

// The playlist as the table shows it: a snapshot of the engine's list and its
// current index, replaced as a whole when the engine reports a change. The
// view never reads the engine: data() only looks at the snapshot.
//
// Threads: window thread only.

#include <QAbstractTableModel>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "media/item.h"
#include "media/loudness.h"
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

  // Each track's loudness, as the measuring knows it: a column "Volumen"
  // ("−14,2 LUFS", "…" while measuring) and a line in the row's tooltip
  // (with the gain levelling gives it). The column is there while levelling
  // is on and the presenter has not hidden it; otherwise the table has its
  // three columns as always.
  static constexpr int kLoudnessColumn = 3;
  // What is known of a file (none while unmeasured). Must return at once: it
  // is asked for every row painted.
  using LoudnessLookup = std::function<std::optional<TrackLoudness>(const std::string& path)>;
  void setLoudnessLookup(LoudnessLookup lookup);
  // Levelling and its target (LUFS): the column's presence and the gain.
  void setLevelling(bool on, double targetLufs);
  bool levelling() const { return levelOn_; }
  void setLoudnessHidden(bool hidden);
  bool loudnessHidden() const { return loudnessHidden_; }
  bool loudnessShown() const { return levelOn_ && !loudnessHidden_; }
  // Whether files are being measured: an unknown one reads "midiendo…".
  void setMeasuring(bool measuring);
  // New measures are known: the column and the tooltips are read again.
  void loudnessChanged();

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  // Tells the view that every row's cells changed look (not the rows).
  void rowsRestyled();
  void setColumnState(bool levelOn, bool hidden);
  QString loudnessLine(const Item& it) const;

  std::vector<Item> items_;
  LoudnessLookup loudnessOf_;
  bool levelOn_ = false;
  double target_ = kLevelTargetDefault;
  bool loudnessHidden_ = false;
  bool measuring_ = false;
  int cur_ = -1;
  int drop_ = -1;
  const Theme* theme_ = nullptr;
};

}  // namespace zc
