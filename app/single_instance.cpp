/*
 * Treats holding a per-user local socket name as the right to run. acquire() loops over
 * tryListen(), which probes the name before listening on it; if that fails for good, askToRaise()
 * sends the running copy a short message and the caller is told to leave. The listening copy
 * handles that message in signal handlers, so onRaise runs only while its event loop does.
 */
#include "app/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QThread>

#include <unistd.h>

namespace zc {

namespace {

constexpr const char* kBaseName = "zorzalcast-una-sola-copia";
constexpr const char* kRaise = "mostrar\n";
constexpr int kConnectMs = 500;

}  // namespace

QString SingleInstance::defaultName() {
  const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
  if (!runtime.isEmpty() && QDir(QString::fromLocal8Bit(runtime)).exists())
    return QString::fromLocal8Bit(runtime) + "/" + kBaseName;
  return QDir::tempPath() + "/" + kBaseName + "-" + QString::number(getuid());
}

SingleInstance::SingleInstance(QString socketName) : name(std::move(socketName)) {}

SingleInstance::~SingleInstance() = default;

void SingleInstance::release() {
  if (!server) return;
  server->close();
  server.reset();
}

bool SingleInstance::askToRaise() {
  QLocalSocket s;
  s.connectToServer(name);
  if (!s.waitForConnected(kConnectMs)) return false;
  s.write(kRaise);
  s.waitForBytesWritten(kConnectMs);
  s.disconnectFromServer();
  return true;
}

bool SingleInstance::tryListen() {
  // Someone answers on the name: another copy runs.
  {
    QLocalSocket probe;
    probe.connectToServer(name);
    // The probe connects but sends nothing, so the running copy gets no readyRead from it and does
    // not raise its window.
    if (probe.waitForConnected(kConnectMs)) return false;
  }
  // Nobody answers: a socket file left by a copy that crashed is stale.
  QLocalServer::removeServer(name);
  server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server->listen(name)) {
    // Another copy won the race between our probe and our listen.
    server.reset();
    return false;
  }
  QObject::connect(server.get(), &QLocalServer::newConnection, server.get(), [this] {
    while (QLocalSocket* c = server->nextPendingConnection()) {
      QObject::connect(c, &QLocalSocket::readyRead, c, [this, c] {
        if (c->readAll().startsWith("mostrar") && onRaise) onRaise();
        c->disconnectFromServer();
      });
      QObject::connect(c, &QLocalSocket::disconnected, c, &QObject::deleteLater);
    }
  });
  return true;
}

bool SingleInstance::acquire(const QStringList& args, InstanceWaits waits) {
  const bool updated = !args.isEmpty() && args.first() == "--actualizado";
  for (int attempt = 0;; ++attempt) {
    if (tryListen()) return true;
    // Attempts count from 0, so with 40 retries the loop ends at attempt 40: 41 tries and 40
    // pauses of 250 ms, 10 s plus the time spent probing.
    if (!updated || attempt >= waits.retries) break;
    QThread::msleep(static_cast<unsigned long>(waits.pause.count()));
  }
  askToRaise();
  return false;
}

}  // namespace zc
