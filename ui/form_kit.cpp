/*
 * Supplies the widgets and helpers that forms are assembled from, with their ranges, accessible
 * names and button captions set in one place. The factory functions return widgets without a
 * parent, so the caller's layout or parent has to take them over. The bitrate helpers work as a
 * pair: one stores the kbps number as each entry's data, the other reads it back. The combo box
 * and the label that shorten their text do so only while painting, so their stored text stays
 * whole.
 */
#include "ui/form_kit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QStyleOptionComboBox>
#include <QSignalBlocker>
#include <QStylePainter>

#include <algorithm>
#include <vector>

#include "common/bitrate.h"

namespace zc {

QLabel* buddyLabel(const QString& text, QWidget* buddy) {
  auto* l = new QLabel(text);
  if (buddy) l->setBuddy(buddy);
  return l;
}

QSlider* slider(int max, const QString& accessibleName) {
  auto* s = new QSlider(Qt::Horizontal);
  s->setRange(0, max);
  s->setValue(0);
  s->setAccessibleName(accessibleName);
  return s;
}

QLineEdit* lineEdit(const QString& cue, const QString& accessibleName) {
  auto* e = new QLineEdit;
  e->setPlaceholderText(cue);
  e->setAccessibleName(accessibleName);
  return e;
}

// Rebuilds the list only when an entry differs in number or name, so a repeated call with the same
// format just moves the selection.
void fillBitrates(QComboBox* quality, const std::string& format, int kbps) {
  const std::vector<int> rates = formatBitrates(format);
  const std::vector<std::string> names = formatBitrateNames(format);
  // Equal counts come first, so the loop never indexes past the end of `rates`.
  bool same = quality->count() == static_cast<int>(rates.size());
  for (int i = 0; same && i < quality->count(); ++i)
    same = quality->itemData(i).toInt() == rates[static_cast<size_t>(i)] &&
           quality->itemText(i) == QString::fromStdString(names[static_cast<size_t>(i)]);
  if (!same) {
    // clear and the first addItem both move the current index, and listeners would take these for
    // choices. The blocker ends with this block, so the selection below can notify them.
    const QSignalBlocker quiet(quality);
    quality->clear();
    for (size_t i = 0; i < rates.size() && i < names.size(); ++i)
      quality->addItem(QString::fromStdString(names[i]), rates[i]);
  }
  // findData gives −1 when the rate is not listed; nothing is then selected and chosenBitrate
  // returns 0.
  quality->setCurrentIndex(quality->findData(validBitrateFor(format, kbps)));
}

int chosenBitrate(const QComboBox* quality) {
  return quality->currentIndex() < 0 ? 0 : quality->currentData().toInt();
}

ShrinkingCombo::ShrinkingCombo(const QString& accessibleName) {
  setAccessibleName(accessibleName);
  // The width hint comes from a minimum of 8 characters, not from the longest entry, so a long
  // name cannot widen the form.
  setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  setMinimumContentsLength(8);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

namespace {

// The height a plain combo box of this style and font has.
int plainComboHeight(const QComboBox& box) {
  QStyleOptionComboBox opt;
  opt.initFrom(&box);
  opt.editable = box.isEditable();
  // Only the height of the result is used, so the text width can be 0.
  const QSize text(0, box.fontMetrics().height());
  return box.style()->sizeFromContents(QStyle::CT_ComboBox, &opt, text, &box).height();
}

}  // namespace

QSize ShrinkingCombo::sizeHint() const { return {QComboBox::sizeHint().width(), plainComboHeight(*this)}; }

QSize ShrinkingCombo::minimumSizeHint() const {
  return {QComboBox::minimumSizeHint().width(), plainComboHeight(*this)};
}

// Drops trailing parts, split at double spaces, until the text fits: "Mic  USB  48 kHz" becomes
// "Mic  USB", then "Mic". If the first part alone is too wide, it is cut with an ellipsis.
QString ShrinkingCombo::fitted(const QString& entry, const QFontMetrics& fm, int width) {
  static const QString kSeparator = QStringLiteral("  ");
  QString shown = entry;
  while (fm.horizontalAdvance(shown) > width) {
    const qsizetype cut = shown.lastIndexOf(kSeparator);
    // −1 means no separator is left, and 0 would leave an empty text, so both end in the ellipsis.
    if (cut <= 0) return fm.elidedText(shown, Qt::ElideRight, width);
    shown.truncate(cut);
  }
  return shown;
}

void ShrinkingCombo::paintEvent(QPaintEvent*) {
  QStylePainter p(this);
  p.setPen(palette().color(QPalette::Text));
  QStyleOptionComboBox opt;
  initStyleOption(&opt);
  p.drawComplexControl(QStyle::CC_ComboBox, opt);
  const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this);
  // Changes only the style option's copy of the text, after the style has told how wide the text
  // field is; the combo's own entry stays complete.
  opt.currentText = fitted(opt.currentText, fontMetrics(), field.width());
  p.drawControl(QStyle::CE_ComboBoxLabel, opt);
}

ShrinkingCombo* shrinkingCombo(const QString& accessibleName) { return new ShrinkingCombo(accessibleName); }

QSpinBox* rangeBox(int min, int max, int value, const QString& suffix, const QString& name) {
  auto* box = new QSpinBox;
  // The range goes first because a spin box limits its value to the present range, 0 to 99 by
  // default: 200 set earlier would become 99.
  box->setRange(min, max);
  box->setValue(std::clamp(value, min, max));
  box->setSuffix(suffix);
  box->setAccessibleName(name);
  return box;
}

QDialogButtonBox* saveCancelButtons(QDialog* form, std::function<void()> onSave) {
  auto* buttons = new QDialogButtonBox;
  QPushButton* save = buttons->addButton("Guardar", QDialogButtonBox::AcceptRole);
  buttons->addButton("Cancelar", QDialogButtonBox::RejectRole);
  save->setDefault(true);
  // The form is the connection's context, so the lambda cannot run once the form is gone. onSave
  // runs while the form is still open and returns nothing, so it cannot keep the form from
  // closing.
  QObject::connect(buttons, &QDialogButtonBox::accepted, form, [form, onSave = std::move(onSave)] {
    if (onSave) onSave();
    form->accept();
  });
  QObject::connect(buttons, &QDialogButtonBox::rejected, form, &QDialog::reject);
  return buttons;
}

// Unchanged text leaves the widget alone, so a frequent refresh costs one comparison.
void setTextIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

void setTextIfChanged(QAbstractButton* button, const QString& text) {
  if (button->text() != text) button->setText(text);
}

ElidedLabel::ElidedLabel(const QString& text) : QLabel(text) {
  // Together with the Ignored policy this lets the layout make the label narrower than its text,
  // which a plain QLabel would resist.
  setMinimumWidth(1);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  const QRect r = contentsRect();
  // Shortened afresh at each paint, so the text follows the width as the label is resized.
  p.drawText(r, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

}  // namespace zc
