/*
 * Turns a copied track list into table cells, tooltips and screen reader texts, answering from the
 * state held here and from the loudness lookup. Setters store the new state before they signal,
 * because a view may read data() again in direct response. A changed list is announced as a reset,
 * a changed look as dataChanged, and the loudness column as an insertion or removal. That column's
 * presence follows from two flags, which setColumnState alone writes.
 */
#include "ui/playlist_model.h"

#include <QStringList>

#include <algorithm>
#include <cmath>
#include <utility>

#include "ui/format.h"
#include "ui/meter.h"

namespace zc {

// Only exactly 1 takes the singular, so 0 reads as a plural.
QString plural(int count, const QString& singular, const QString& pluralPhrase) {
  if (count == 1) return "1 " + singular;
  return QString::number(count) + " " + pluralPhrase;
}

namespace {

// Both ends are passed to std::equal, so lists of different length compare unequal instead of
// being read past the shorter one.
bool sameRows(const std::vector<Item>& a, const std::vector<Item>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](const Item& x, const Item& y) {
    return x.Path == y.Path && x.Title == y.Title && x.Artist == y.Artist && x.Song == y.Song && x.Dur == y.Dur &&
           x.Refusal == y.Refusal;
  });
}

}  // namespace

void listModel::reset(std::vector<Item> snapshot, int current) {
  // A new track changes two rows' looks, not the list: repainting them keeps
  // the view's selection and current cell, so a screen reader is not told
  // that focus moved through the table.
  if (sameRows(items_, snapshot)) {
    if (current == cur_) return;
    const int old = cur_;
    cur_ = current;
    // Either index may be -1 or lie outside the list: going from no current track to row 2
    // repaints row 2 alone.
    for (int r : {old, current})
      if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
    return;
  }
  beginResetModel();
  items_ = std::move(snapshot);
  cur_ = current;
  endResetModel();
}

void listModel::setTheme(const Theme* theme) {
  theme_ = theme;
  rowsRestyled();
}

void listModel::rowsRestyled() {
  // An empty list has no valid corner cells to name in the signal, hence the check.
  if (!items_.empty()) emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

void listModel::setLoudnessLookup(LoudnessLookup lookup) {
  loudnessOf_ = std::move(lookup);
  rowsRestyled();
}

void listModel::setLevelling(bool on, double targetLufs) {
  if (on == levelOn_ && targetLufs == target_) return;
  target_ = targetLufs;
  // The target is already stored by now. Moving it from -18 to -16 with levelling left on changes
  // no column, yet every gain shown differs, so the rows are announced as well.
  setColumnState(on, loudnessHidden_);
  rowsRestyled();  // the tooltips' gain
}

void listModel::setLoudnessHidden(bool hidden) { setColumnState(levelOn_, hidden); }

void listModel::setColumnState(bool levelOn, bool hidden) {
  // The old presence must be read before the flags change, since loudnessShown is computed from
  // them. When presence stays the same, as when hiding the column with levelling off, the flags
  // are stored and no signal goes out.
  const bool was = loudnessShown();
  const bool will = levelOn && !hidden;
  // The column count changes between the begin and end calls, as the views
  // (and QAbstractItemModelTester) expect.
  if (will && !was) beginInsertColumns({}, kLoudnessColumn, kLoudnessColumn);
  if (!will && was) beginRemoveColumns({}, kLoudnessColumn, kLoudnessColumn);
  levelOn_ = levelOn;
  loudnessHidden_ = hidden;
  if (will && !was) endInsertColumns();
  if (!will && was) endRemoveColumns();
}

void listModel::setMeasuring(bool measuring) {
  if (measuring == measuring_) return;
  measuring_ = measuring;
  rowsRestyled();
}

void listModel::loudnessChanged() { rowsRestyled(); }

QString listModel::loudnessLine(const Item& it) const {
  const std::optional<TrackLoudness> l = loudnessOf_ ? loudnessOf_(it.Path) : std::nullopt;
  if (!l) return measuring_ ? QString::fromUtf8("Volumen: midiendo…") : QString();
  QString line = "Volumen: " + fmtLufs(l->Lufs);
  QStringList notes;
  if (l->FromReplayGain) notes << "ReplayGain";
  // levelGain returns a linear factor, which the logarithm turns into decibels: a factor of 0.5
  // shows as about -6 dB.
  if (levelOn_) notes << "ganancia " + fmtGainDb(20 * std::log10(levelGain(*l, target_)));
  if (!notes.isEmpty()) line += " (" + notes.join(", ") + ")";
  return line;
}

void listModel::setDropRow(int row) {
  if (row == drop_) return;
  const int old = drop_;
  drop_ = row;
  for (int r : {old, row})
    if (r >= 0 && r < rowCount()) emit dataChanged(index(r, 0), index(r, columnCount() - 1));
}

int listModel::rowCount(const QModelIndex& parent) const {
  // A valid parent means a cell, and cells of a flat table have no children, so Qt expects 0
  // there.
  return parent.isValid() ? 0 : static_cast<int>(items_.size());
}

int listModel::columnCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return loudnessShown() ? 4 : 3;
}

QVariant listModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= static_cast<int>(items_.size())) return {};
  const Item& it = items_[static_cast<size_t>(index.row())];
  if (role == Qt::DisplayRole) {
    switch (index.column()) {
      case 0:
        return index.row() == cur_ ? QString::fromUtf8("▶") : QString::number(index.row() + 1);
      case 1:
        return QString::fromStdString(it.Title);
      case 2:
        return it.Dur == 0 ? QStringLiteral("--:--") : fmtDur(it.Dur);
      case kLoudnessColumn: {
        const std::optional<TrackLoudness> l = loudnessOf_ ? loudnessOf_(it.Path) : std::nullopt;
        if (l) return fmtLufs(l->Lufs);
        return measuring_ ? QString::fromUtf8("…") : QString();
      }
    }
  }
  // The order of the tests is the priority: drop target, then current track, then the alternating
  // stripes. Without a theme these roles stay empty and the view uses its own colours.
  if (theme_ && role == Qt::BackgroundRole) {
    // A pale accent: the drop target must not look like the selection.
    if (index.row() == drop_) return mixColor(theme_->Panel, theme_->Accent, kDropTint);
    if (index.row() == cur_) return theme_->RowCur;
    return index.row() % 2 ? theme_->RowAlt : theme_->Panel;
  }
  if (theme_ && role == Qt::ForegroundRole) return theme_->Text;
  // A file found unplayable when it was added says why, over the whole row;
  // the tooltip adds what is known of its loudness.
  if (role == Qt::AccessibleDescriptionRole && !it.Refusal.empty()) return QString::fromStdString(it.Refusal);
  if (role == Qt::ToolTipRole) {
    QStringList lines;
    if (!it.Refusal.empty()) lines << QString::fromStdString(it.Refusal);
    if (const QString line = loudnessLine(it); !line.isEmpty()) lines << line;
    if (!lines.isEmpty()) return lines.join('\n');
    return {};
  }
  // The first cell of the current row shows a symbol where the others show a number, so spoken
  // text gives the number back: row index 2 reads "3, sonando ahora".
  if (role == Qt::AccessibleTextRole && index.column() == 0 && index.row() == cur_)
    return QStringLiteral("%1, sonando ahora").arg(index.row() + 1);
  if (role == Qt::TextAlignmentRole && index.column() >= 2)
    return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
  return {};
}

QVariant listModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  switch (section) {
    case 0:
      return QStringLiteral("#");
    case 1:
      return QStringLiteral("Canción");
    case 2:
      return QStringLiteral("Duración");
    case kLoudnessColumn:
      return QStringLiteral("Volumen");
  }
  return {};
}

}  // namespace zc
