#include "app/push_to_talk.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "app/x11_desktop.h"

namespace zc {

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
  if (const auto now = SpaceKeyDown(); now && !*now) release();
}

bool PushToTalk::isTextField(const QObject* focus) {
  return qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
         qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QTextEdit*>(focus);
}

bool PushToTalk::eventFilter(QObject*, QEvent* event) {
  const QEvent::Type t = event->type();
  if (t != QEvent::KeyPress && t != QEvent::KeyRelease) return false;
  auto* key = static_cast<QKeyEvent*>(event);
  if (key->key() != Qt::Key_Space || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier) return false;
  if (isTextField(QApplication::focusWidget())) return false;
  // The filter sees the event first as it reaches the window, before the
  // focused control: swallowing it there keeps it from every control.
  if (key->isAutoRepeat()) return true;
  if (t == QEvent::KeyRelease) {
    if (down) releaseTimer.start();
    return true;
  }
  if (releaseTimer.isActive()) {
    releaseTimer.stop();  // the release was half of a repeat: still held
    return true;
  }
  if (down) return true;
  down = true;
  if (action) action(true);
  return true;
}

}  // namespace zc
