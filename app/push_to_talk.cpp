#include "app/push_to_talk.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QDialog>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

namespace zc {

namespace {

bool isReturn(const QKeyEvent* key) {
  return (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) &&
         (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

// A button Qt leaves deaf to Return: outside a dialog a push button only
// answers Return when it is a dialog's default, and check boxes never do.
// Inside a dialog Return belongs to the dialog's default button.
QAbstractButton* returnlessButton(QWidget* focus) {
  auto* button = qobject_cast<QAbstractButton*>(focus);
  if (!button || !button->isEnabled()) return nullptr;
  if (auto* push = qobject_cast<QPushButton*>(button); push && (push->autoDefault() || push->isDefault())) {
    return nullptr;
  }
  if (qobject_cast<QDialog*>(button->window())) return nullptr;
  return button;
}

}  // namespace

PushToTalk::PushToTalk(std::function<void(bool)> fn, QObject* parent) : QObject(parent), action(std::move(fn)) {
  releaseTimer.setSingleShot(true);
  releaseTimer.setInterval(kReleaseGrace);
  connect(&releaseTimer, &QTimer::timeout, this, [this] { release(); });
  connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
    if (state != Qt::ApplicationActive) release();
  });
}

void PushToTalk::release() {
  releaseTimer.stop();
  if (!down) return;
  down = false;
  if (action) action(false);
}

void PushToTalk::releaseIfLetGo() {
  if (!down) return;
  if (const auto now = TalkKeyDown(heldKey); now && !*now) release();
}

bool PushToTalk::isTextField(const QObject* focus) {
  return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
         qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QTextEdit*>(focus);
}

bool PushToTalk::spaceTalks() const {
  if (isTextField(QApplication::focusWidget())) return false;
  if (QApplication::activeModalWidget()) return false;
  return !(byKeyboard && QApplication::focusWidget());
}

void PushToTalk::noteFocus(QEvent* event) {
  switch (static_cast<QFocusEvent*>(event)->reason()) {
    case Qt::TabFocusReason:
    case Qt::BacktabFocusReason:
    case Qt::ShortcutFocusReason:
      byKeyboard = true;
      break;
    case Qt::MouseFocusReason:
      byKeyboard = false;
      break;
    case Qt::OtherFocusReason:
      // Arrows between buttons and the like move focus with no reason of
      // their own; what the presenter last touched tells.
      byKeyboard = lastInputKey;
      break;
    default:  // the window's activation or a popup giving focus back: as it was
      break;
  }
}

// Press and release of a talk key; true when the event is used up.
bool PushToTalk::talkKey(QKeyEvent* key, TalkKey which) {
  const bool mine = down && heldKey == which;
  if (key->type() == QEvent::KeyRelease) {
    if (!mine) return false;  // a control took the press, it takes the release
    if (!key->isAutoRepeat()) releaseTimer.start();
    return true;
  }
  if (mine) {
    releaseTimer.stop();  // a repeat, or a release that was half of one: still held
    return true;
  }
  if (which == TalkKey::Space && !spaceTalks()) return false;
  if (down) return true;  // the other talk key already holds it
  if (key->isAutoRepeat()) return true;
  down = true;
  heldKey = which;
  if (action) action(true);
  return true;
}

bool PushToTalk::eventFilter(QObject*, QEvent* event) {
  switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::TouchBegin:
      lastInputKey = false;
      byKeyboard = false;
      return false;
    case QEvent::FocusIn:
      noteFocus(event);
      return false;
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
      break;
    default:
      return false;
  }
  auto* key = static_cast<QKeyEvent*>(event);
  const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (event->type() == QEvent::KeyPress) lastInputKey = true;
  if (plain && key->key() == Qt::Key_Space) return talkKey(key, TalkKey::Space);
  if (plain && key->key() == kTalkKey) return talkKey(key, TalkKey::F9);
  if (event->type() == QEvent::KeyPress && isReturn(key)) {
    if (QAbstractButton* button = returnlessButton(QApplication::focusWidget())) {
      if (!key->isAutoRepeat()) button->click();
      return true;
    }
  }
  return false;
}

}  // namespace zc
