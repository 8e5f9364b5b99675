#pragma once

// Desktop notifications through the freedesktop notification service
// (org.freedesktop.Notifications on the session bus). Asked without
// waiting: with no bus or no service nothing happens, nothing blocks and
// nothing is logged. Each notification replaces the previous one, so the
// end of an alarm takes the place of its start instead of piling up.
//
// Threads: window thread only.

#include <QObject>
#include <QString>

namespace zc {

class Notifier {
 public:
  // urgent: the service keeps it on screen until the presenter closes it.
  void show(const QString& summary, const QString& body, bool urgent);

 private:
  uint lastId = 0;  // the service's id of the last one shown; 0 before
  // Parent of the replies still awaited: they go with the notifier, so a
  // late answer never reaches a notifier that is gone.
  QObject replies;
};

}  // namespace zc
