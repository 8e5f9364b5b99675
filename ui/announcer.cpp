/*
 * Speaks short texts by renaming one of a ring of zero-size child widgets and sending
 * accessibility events for it; sayNear finds or makes the announcer of a window and hands the text
 * to say.
 */
#include "ui/announcer.h"

#include <QAccessible>
#include <QAccessibleEvent>

namespace zc {

namespace {

// No pixels and no place in a layout: only the accessibility tree sees it.
void makeSilentWidget(QWidget& w) {
  w.setFocusPolicy(Qt::NoFocus);
  w.setAttribute(Qt::WA_TransparentForMouseEvents);
  w.setFixedSize(0, 0);
}

}  // namespace

AnnouncerVoice::AnnouncerVoice(QWidget* parent) : QWidget(parent) { makeSilentWidget(*this); }

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
  setObjectName("announcer");
  makeSilentWidget(*this);
  for (auto*& v : voices_) v = new AnnouncerVoice(this);
}

void Announcer::say(const QString& text) {
  if (text.isEmpty()) return;
  last_ = text;
  AnnouncerVoice* v = voices_[next_];
  next_ = (next_ + 1) % voices_.size();
  v->text = text;
  // The new text is already stored, so whoever reads the name on this event gets it.
  QAccessibleEvent renamed(v, QAccessible::NameChanged);
  QAccessible::updateAccessibility(&renamed);
  QAccessibleEvent shown(v, QAccessible::ObjectShow);
  QAccessible::updateAccessibility(&shown);
}

void Announcer::sayNear(QWidget* near, const QString& text) {
  if (!near || text.isEmpty()) return;
  QWidget* window = near->window();
  auto* announcer = window->findChild<Announcer*>(QString(), Qt::FindDirectChildrenOnly);
  if (!announcer) {
    announcer = new Announcer(window);
    // A child made after its window is shown stays hidden until show() is called.
    announcer->show();
  }
  announcer->say(text);
}

}  // namespace zc
