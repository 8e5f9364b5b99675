#include "ui/form_kit.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QSlider>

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

QComboBox* shrinkingCombo(const QString& accessibleName) {
  auto* c = new QComboBox;
  c->setAccessibleName(accessibleName);
  c->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  c->setMinimumContentsLength(8);
  c->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return c;
}

void setTextIfChanged(QLabel* label, const QString& text) {
  if (label->text() != text) label->setText(text);
}

void setTextIfChanged(QAbstractButton* button, const QString& text) {
  if (button->text() != text) button->setText(text);
}

ElidedLabel::ElidedLabel(const QString& text) : QLabel(text) {
  setMinimumWidth(1);
  setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setPen(palette().color(foregroundRole()));
  p.setFont(font());
  const QRect r = contentsRect();
  p.drawText(r, static_cast<int>(alignment()), fontMetrics().elidedText(text(), Qt::ElideRight, r.width()));
}

}  // namespace zc
