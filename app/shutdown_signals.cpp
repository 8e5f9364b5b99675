/*
 * Turns SIGTERM, SIGINT and SIGHUP into a plain onSignal call from Qt's event loop: the handler
 * only writes a byte to a socket pair whose other end a notifier watches.
 */
#include "app/shutdown_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace zc {

namespace {

int pipeFds[2] = {-1, -1};

extern "C" void onUnixSignal(int) {
  // The interrupted code may be about to read errno, which write can change.
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(pipeFds[0], &byte, 1);
  errno = saved;
}

}  // namespace

ShutdownSignals::ShutdownSignals(std::function<void()> fn) : onSignal(std::move(fn)) {
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeFds) != 0) return;
  notifier = std::make_unique<QSocketNotifier>(pipeFds[1], QSocketNotifier::Read);
  QObject::connect(notifier.get(), &QSocketNotifier::activated, notifier.get(), [this] {
    char buf[16];
    // Empties the non-blocking socket, so signals that piled up give one call.
    while (::read(pipeFds[1], buf, sizeof buf) > 0) {
    }
    if (onSignal) onSignal();
  });
  struct sigaction sa {};
  sa.sa_handler = onUnixSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
}

ShutdownSignals::~ShutdownSignals() {
  // Handlers go before the descriptors close, or a late signal could write to a reused number.
  struct sigaction sa {};
  sa.sa_handler = SIG_DFL;
  for (int sig : {SIGTERM, SIGINT, SIGHUP}) sigaction(sig, &sa, nullptr);
  notifier.reset();
  for (int& fd : pipeFds) {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
}

}  // namespace zc
