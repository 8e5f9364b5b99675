#pragma once

// The keyboard's share of the window: push-to-talk, and which control the
// Space and Return keys belong to. An event filter on the application sees
// every key before the focused control does.
//
// Two kinds of presenter share the space bar. One uses the mouse and holds
// Space to talk wherever focus happens to be after a click; the other moves
// with Tab and expects Space to press the control it reached. So the space
// bar talks unless focus is in a text field (line edits, spin boxes, text
// boxes keep their blanks), a modal dialog is up (its buttons take Space), or
// the focused control got its focus from the keyboard (Tab, Shift+Tab, a
// mnemonic, arrows) and no mouse button went down since: then it presses
// that control. F9 talks everywhere, text fields included, for the presenter
// who works from the keyboard alone. Return presses every button of the
// window, not only a dialog's default one.
//
// Keyboard auto-repeat is ignored, and a release that never arrives (the key
// let go in another program) is made up when the application loses focus.
// X servers without detectable auto-repeat (Xvfb, some remote desktops)
// send a held key as release/press pairs that Qt cannot always flag as
// repeats; a release therefore only counts once no press follows it within
// kReleaseGrace, so holding the key never flickers the microphone.
//
// Threads: window thread only.

#include <QObject>
#include <QTimer>

#include <chrono>

#include <functional>

#include "app/x11_desktop.h"

class QKeyEvent;

namespace zc {

class PushToTalk : public QObject {
 public:
  // action(true) on a fresh press, action(false) on the release.
  explicit PushToTalk(std::function<void(bool)> action, QObject* parent = nullptr);

  static constexpr std::chrono::milliseconds kReleaseGrace{35};
  // The talk key that works everywhere.
  static constexpr int kTalkKey = Qt::Key_F9;

  // True when a space typed into `focus` belongs to the text there.
  static bool isTextField(const QObject* focus);

  // The refresh's safety net: a held key whose key-up never reached us (let
  // go while a grab or another program had the keyboard) is released once
  // the keyboard says it is up. Only where the keyboard's state can be asked
  // (X11); elsewhere the loss of focus already covers it.
  void releaseIfLetGo();
  bool held() const { return down; }
  // True while the focused control got its focus from the keyboard.
  bool keyboardFocus() const { return byKeyboard; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  bool talkKey(QKeyEvent* key, TalkKey which);
  bool spaceTalks() const;
  void noteFocus(QEvent* event);
  void release();

  std::function<void(bool)> action;
  bool down = false;
  TalkKey heldKey = TalkKey::Space;
  QTimer releaseTimer;  // runs between a release and the grace's end
  bool byKeyboard = false;  // the present focus came from a key
  bool lastInputKey = false;  // the latest key or button went down on the keyboard
};

}  // namespace zc
