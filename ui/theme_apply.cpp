/*
 * Carries a Theme over to the standard Qt widgets by way of palettes. ThemePalette() maps the
 * colours to Qt's roles; themeDialog() starts from that palette and then corrects the children
 * whose role needs another colour; themeFormDialog() runs themeDialog() and replaces only the
 * background. They can be called again on an open dialog.
 */
#include "ui/theme_apply.h"

#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWidget>

namespace zc {

QPalette ThemePalette(const Theme& t) {
  QPalette pal;
  pal.setColor(QPalette::Window, t.Bg);
  pal.setColor(QPalette::WindowText, t.Text);
  pal.setColor(QPalette::Base, t.Panel);
  pal.setColor(QPalette::AlternateBase, t.RowAlt);
  pal.setColor(QPalette::Text, t.Text);
  pal.setColor(QPalette::Button, t.Edit);
  pal.setColor(QPalette::ButtonText, t.Text);
  pal.setColor(QPalette::Highlight, t.Accent);
  pal.setColor(QPalette::HighlightedText, Qt::white);
  pal.setColor(QPalette::ToolTipBase, t.Panel);
  pal.setColor(QPalette::ToolTipText, t.Text);
  pal.setColor(QPalette::PlaceholderText, t.Muted);
  pal.setColor(QPalette::Light, t.Panel);
  pal.setColor(QPalette::Midlight, t.Edit);
  pal.setColor(QPalette::Mid, t.Border);
  pal.setColor(QPalette::Dark, t.Border);
  // The calls above set a role for all colour groups at once, so these Disabled overrides have to
  // come after them or they would be overwritten.
  pal.setColor(QPalette::Disabled, QPalette::Text, t.Muted);
  pal.setColor(QPalette::Disabled, QPalette::WindowText, t.Muted);
  pal.setColor(QPalette::Disabled, QPalette::ButtonText, t.Muted);
  pal.setColor(QPalette::Disabled, QPalette::Base, t.Bg);
  return pal;
}

void themeDialog(QWidget* dialog, const Theme& t) {
  if (!dialog) return;
  QPalette pal = ThemePalette(t);
  dialog->setPalette(pal);
  dialog->setAutoFillBackground(true);
  // ThemePalette() gives Base the Panel colour meant for lists; fields need Edit instead. This
  // call covers every group, so a disabled field here also gets Edit, not Bg.
  QPalette edit = pal;
  edit.setColor(QPalette::Base, t.Edit);
  for (QWidget* w : dialog->findChildren<QWidget*>()) {
    if (qobject_cast<QCheckBox*>(w)) {
      // Fusion outlines a check box's square in the window colour darkened,
      // which vanished into the night theme's background: the square is
      // filled like a field and outlined from the muted text colour.
      QPalette box = edit;
      // Only the copy for check boxes changes Window, so the dialog's own background is
      // unaffected.
      box.setColor(QPalette::Window, t.Muted);
      w->setPalette(box);
    } else if (qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractSpinBox*>(w) || qobject_cast<QPlainTextEdit*>(w) ||
               qobject_cast<QTextEdit*>(w)) {
      w->setPalette(edit);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
      // Starts from the label's own palette, so its other roles survive and only the text colour
      // is replaced.
      QPalette lp = label->palette();
      lp.setColor(QPalette::WindowText, t.Text);
      label->setPalette(lp);
    }
    w->update();
  }
  dialog->update();
}

void themeFormDialog(QWidget* dialog, const Theme& th) {
  if (!dialog) return;
  themeDialog(dialog, th);
  // Has to follow themeDialog(), which sets Window to Bg.
  QPalette pal = dialog->palette();
  pal.setColor(QPalette::Window, th.Panel);
  dialog->setPalette(pal);
}

}  // namespace zc
