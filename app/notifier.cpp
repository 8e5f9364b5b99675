/*
 * Sends a desktop notification as an asynchronous D-Bus call and keeps the id from the reply,
 * which the next call passes back as the one to replace.
 */
#include "app/notifier.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QStringList>
#include <QVariantMap>

namespace zc {

void Notifier::show(const QString& summary, const QString& body, bool urgent) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  if (!bus.isConnected()) return;
  QDBusMessage m = QDBusMessage::createMethodCall("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                  "org.freedesktop.Notifications", "Notify");
  // Urgency is a byte: 1 normal, 2 critical.
  const QVariantMap hints{{"urgency", QVariant::fromValue<uchar>(urgent ? 2 : 1)},
                          {"desktop-entry", QStringLiteral("zorzalcast")}};
  // Order and types must match the Notify signature: name, id to replace (0 for none), icon,
  // summary, body, actions, hints, timeout. A timeout of -1 leaves the duration to the service.
  m << QStringLiteral("Zorzalcast") << lastId << QStringLiteral("zorzalcast") << summary << body << QStringList{}
    << hints << -1;
  auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(m, 5000), &replies);
  QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [this](QDBusPendingCallWatcher* w) {
    const QDBusPendingReply<uint> reply = *w;
    // After an error, or 5 seconds without an answer, the earlier id stays.
    if (!reply.isError()) lastId = reply.value();
    w->deleteLater();
  });
}

}  // namespace zc
