#pragma once

// Spoken announcements that leave the presenter's focus where it is: going on
// air and off, connection errors and retries, talking opened and closed, the
// dead-air alarm, the track that starts.
//
// The Qt this program builds on has no announcement event, and screen readers
// on Linux (Orca) speak a change of name or value only for the focused
// control. What they do speak, wherever focus is, is a notification object
// that shows up: so the announcer is an invisible, unfocusable child of the
// window whose accessible role is "notification"; each announcement renames
// it and tells the accessibility bus it appeared. Orca reads it politely,
// after what it is saying.
//
// Threads: window thread only.

#include <QString>
#include <QWidget>

namespace zc {

class Announcer : public QWidget {
  Q_OBJECT
 public:
  explicit Announcer(QWidget* parent);

  // Says `text` (nothing when empty). The last text stays readable as the
  // object's name until the next.
  void say(const QString& text);
  const QString& last() const { return last_; }

  // Says `text` through the announcer of `near`'s window, made there the
  // first time a window needs one.
  static void sayNear(QWidget* near, const QString& text);

 private:
  QString last_;
};

}  // namespace zc
