// Day and night, applied in place: the palette of the standard controls, the
// section frames and panels, the muted labels, the table and the log box, the
// title bar, and a repaint of every custom-painted control.

#include <QAbstractSpinBox>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>

#include "app/app.h"
#include "app/x11_desktop.h"
#include "ui/controls.h"
#include "ui/main_window.h"
#include "ui/theme_apply.h"

namespace zc {

void App::toggleTheme() {
  look.th = look.th.Dark ? DayTheme() : NightTheme();
  cfg.Dark = look.th.Dark;
  // Knobs and icons are drawn again in the new colours; brushes and pens
  // stay (they are keyed by colour).
  look.iconCache.clear();
  applyTheme();
}

void App::applyTheme() {
  if (!mw) return;
  const Theme& t = look.th;
  const QPalette pal = ThemePalette(t);
  QApplication::setPalette(pal);
  mw->setPalette(pal);
  for (int i = 0; i < mw->secN; ++i) {
    QWidget* outer = mw->secOuter[static_cast<size_t>(i)];
    QPalette op = outer->palette();
    op.setColor(QPalette::Window, t.Border);
    outer->setPalette(op);
    QPalette inner = pal;
    inner.setColor(QPalette::Window, t.Panel);
    inner.setColor(QPalette::Base, t.Edit);
    mw->secInner[static_cast<size_t>(i)]->setPalette(inner);
  }
  // Labels: muted ones keep Muted through every switch.
  for (QLabel* l : mw->findChildren<QLabel*>()) {
    const bool muted = std::find(mw->mutedLabels.begin(), mw->mutedLabels.end(), l) != mw->mutedLabels.end();
    QPalette lp = l->palette();
    lp.setColor(QPalette::WindowText, muted ? t.Muted : t.Text);
    l->setPalette(lp);
  }
  QPalette edit = pal;
  edit.setColor(QPalette::Base, t.Edit);
  mw->logTE->setPalette(edit);
  QPalette list = pal;
  list.setColor(QPalette::Base, t.Panel);
  mw->table->setPalette(list);
  model.setTheme(&look.th);  // the rows' colours
  // A screen reader hears where the button goes, not only what it is.
  mw->themeBtn->setAccessibleDescription(QString::fromUtf8(t.Dark ? "Cambiar a modo día" : "Cambiar a modo noche"));
  if (themeOpenWindows) themeOpenWindows();
  SetDarkTitleBar(mw->winId(), t.Dark);
  mw->update();
  for (QWidget* w : mw->findChildren<QWidget*>()) w->update();
}

}  // namespace zc
