#pragma once

// One running copy per user. The first copy listens on a per-user local
// socket; a later copy connects, asks it to bring its window to the front,
// and exits. A copy restarted by the updater ("--actualizado") first waits
// for the old copy to go away: 40 more tries, 250 ms apart.
//
// Threads: window thread only (the server's signals arrive there).

#include <QLocalServer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>

namespace zc {

// How long a copy restarted by the updater waits for the old one.
struct InstanceWaits {
  int retries = 40;
  std::chrono::milliseconds pause{250};
};

class SingleInstance {
 public:
  // The socket's name: in the user's runtime folder when there is one
  // (private to the user), else the temporary folder with the user's id.
  static QString defaultName();

  explicit SingleInstance(QString name = defaultName());
  ~SingleInstance();

  // True when this copy may run: it now holds the name. False when another
  // copy runs; that copy has been asked to show its window. `args` are the
  // program's arguments without the program name.
  bool acquire(const QStringList& args, InstanceWaits waits = InstanceWaits());

  // Gives the name up while this copy still runs: a closing copy does so
  // once its settings are saved, before its slow steps (finishing the
  // recording, ending the stream), so that the copy an update restarts
  // need not wait for them. Later calls do nothing.
  void release();

  // Run (on the window thread) when a later copy asks for the window.
  std::function<void()> onRaise;

 private:
  bool tryListen();
  bool askToRaise();

  QString name;
  std::unique_ptr<QLocalServer> server;
};

}  // namespace zc
