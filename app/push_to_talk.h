#pragma once

// The space bar as push-to-talk, application-wide: an event filter on the
// application sees every key before the focused control does. Text fields
// (line edits, spin boxes, text boxes) keep their blanks; everywhere else the
// space is swallowed, so it never presses a focused button or moves a list.
// Keyboard auto-repeat is ignored, and a release that never arrives (the key
// let go in another program) is made up when the application loses focus.
//
// X servers without detectable auto-repeat (Xvfb, some remote desktops)
// send a held key as release/press pairs that Qt cannot always flag as
// repeats; a release therefore only counts once no press follows it within
// kReleaseGrace, so holding the bar never flickers the microphone.
//
// Threads: window thread only.

#include <QObject>
#include <QTimer>

#include <chrono>

#include <functional>

namespace zc {

class PushToTalk : public QObject {
 public:
  // action(true) on a fresh press, action(false) on the release.
  explicit PushToTalk(std::function<void(bool)> action, QObject* parent = nullptr);

  static constexpr std::chrono::milliseconds kReleaseGrace{35};

  // True when a space typed into `focus` belongs to the text there.
  static bool isTextField(const QObject* focus);

  // The refresh's safety net: a held bar whose key-up never reached us (let
  // go while a grab or another program had the keyboard) is released once
  // the keyboard says it is up. Only where the keyboard's state can be asked
  // (X11); elsewhere the loss of focus already covers it.
  void releaseIfLetGo();
  bool held() const { return down; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void release();

  std::function<void(bool)> action;
  bool down = false;
  QTimer releaseTimer;  // runs between a release and the grace's end
};

}  // namespace zc
