#pragma once

// Spoken announcements that leave the presenter's focus where it is: going on
// air and off, connection errors and retries, talking opened and closed, the
// dead-air alarm, the track that starts.
//
// The Qt this program builds on has no announcement event, and screen readers
// on Linux (Orca) speak a change of name or value only for the focused
// control. What they do speak, wherever focus is, is a notification object
// that shows up: so each announcement renames an invisible, unfocusable
// child of the window whose accessible role is "notification" and tells the
// accessibility bus it appeared. Orca reads the name when it gets to the
// event, which may be after the next announcement: announcements therefore
// take turns over a few such objects, so two in quick succession (the next
// track as the silence ends) are both heard as said.
//
// Threads: window thread only.

#include <QString>
#include <QWidget>

#include <array>

namespace zc {

// One of the announcer's notification objects; its accessible name is its text.
class AnnouncerVoice : public QWidget {
  Q_OBJECT
 public:
  explicit AnnouncerVoice(QWidget* parent);
  QString text;
};

class Announcer : public QWidget {
  Q_OBJECT
 public:
  explicit Announcer(QWidget* parent);

  // Says `text` (nothing when empty).
  void say(const QString& text);
  // The last text said.
  const QString& last() const { return last_; }
  const AnnouncerVoice& voice(size_t i) const { return *voices_[i]; }
  static constexpr size_t kVoices = 4;

  // Says `text` through the announcer of `near`'s window, made there the
  // first time a window needs one.
  static void sayNear(QWidget* near, const QString& text);

 private:
  std::array<AnnouncerVoice*, kVoices> voices_{};
  size_t next_ = 0;
  QString last_;
};

}  // namespace zc
