#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleEvent>

namespace zc {

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
  setObjectName("announcer");
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // No pixels of its own and no place in a layout: only the accessibility
  // tree sees it.
  setFixedSize(0, 0);
}

void Announcer::say(const QString& text) {
  if (text.isEmpty()) return;
  last_ = text;
  QAccessibleEvent renamed(this, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&renamed);
  QAccessibleEvent shown(this, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void Announcer::sayNear(QWidget* near, const QString& text) {
  if (!near || text.isEmpty()) return;
  QWidget* window = near->window();
  auto* announcer = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly);
  if (!announcer) {
    announcer = new Announcer(window);
    announcer->show();
  }
  announcer->say(text);
}

}  // namespace zc
