/*
 * Assembles the frame of an effects dialog from plain Qt widgets. The dialog takes its outer
 * layout from fxFrame, adds the row made by fxTopRow and its own content, then passes the layout
 * to fxBottomRow, so the order of calls is the order on screen. No signals are connected here: the
 * caller wires the returned widgets.
 */
#include "ui/fx_frame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "dsp/presets.h"

namespace zc {

QVBoxLayout* fxFrame(QDialog& d, const QString& title, QSize minimum, QSize start) {
  d.setWindowTitle(title);
  d.setFont(QFont("Segoe UI", 9));
  d.setMinimumSize(minimum);
  d.resize(start);
  auto* v = new QVBoxLayout(&d);
  v->setContentsMargins(12, 10, 12, 10);
  v->setSpacing(8);
  return v;
}

FxTopRow fxTopRow(const QString& onText, bool on, const QString& presetLabel, const std::vector<std::string>& names,
                  const std::string& current) {
  auto* top = new QHBoxLayout;
  top->setContentsMargins(0, 0, 0, 0);
  top->setSpacing(10);
  auto* onCB = new QCheckBox(onText);
  QFont bold("Segoe UI", 10);
  bold.setBold(true);
  onCB->setFont(bold);
  onCB->setChecked(on);
  top->addWidget(onCB, 0, Qt::AlignVCenter);
  top->addSpacing(16);
  auto* lbl = new QLabel(presetLabel);
  top->addWidget(lbl, 0, Qt::AlignVCenter);
  auto* preset = new QComboBox;
  preset->setMinimumWidth(150);
  lbl->setBuddy(preset);
  // Stays -1 when no name equals `current`. With three names the custom entry then sits at index
  // 3, which is count() - 1.
  int sel = -1;
  for (const std::string& name : names) {
    if (name == current) sel = preset->count();
    preset->addItem(QString::fromStdString(name));
  }
  preset->addItem(QString::fromStdString(std::string(kCustomPreset)));
  preset->setCurrentIndex(sel >= 0 ? sel : preset->count() - 1);
  top->addWidget(preset, 0, Qt::AlignVCenter);
  top->addStretch(1);
  return {top, onCB, preset};
}

QPushButton* fxBottomRow(QVBoxLayout* v, const QString& hint) {
  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 0, 0);
  auto* text = new QLabel(hint);
  text->setFont(QFont("Segoe UI", 8));
  bottom->addWidget(text);
  bottom->addStretch(1);
  auto* close = new QPushButton("Cerrar");
  close->setMinimumWidth(90);
  // Push buttons in a QDialog are auto-default, so without this Enter could close the window.
  close->setAutoDefault(false);
  bottom->addWidget(close);
  v->addLayout(bottom);
  return close;
}

}  // namespace zc
