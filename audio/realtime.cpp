#include "audio/realtime.h"

#include <dbus/dbus.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

namespace zc {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRtkitService = "org.freedesktop.RealtimeKit1";
constexpr const char* kRtkitPath = "/org/freedesktop/RealtimeKit1";

struct ConnectionClose {
  void operator()(DBusConnection* c) const {
    dbus_connection_close(c);
    dbus_connection_unref(c);
  }
};
struct MessageUnref {
  void operator()(DBusMessage* m) const { dbus_message_unref(m); }
};
using ConnectionPtr = std::unique_ptr<DBusConnection, ConnectionClose>;
using MessagePtr = std::unique_ptr<DBusMessage, MessageUnref>;

class BusError {
 public:
  BusError() { dbus_error_init(&e_); }
  ~BusError() { dbus_error_free(&e_); }
  BusError(const BusError&) = delete;
  BusError& operator=(const BusError&) = delete;
  DBusError* get() { return &e_; }
  bool set() const { return dbus_error_is_set(&e_); }
  bool is(const char* name) const { return dbus_error_has_name(&e_, name); }
  const char* name() const { return e_.name != nullptr ? e_.name : "?"; }

 private:
  DBusError e_;
};

// What is left of the overall time, as libdbus counts it (at least 1 ms:
// 0 would mean its own default of 25 s).
int msLeft(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 1 ? 1 : static_cast<int>(left);
}

// The reason a call failed, in the log's words.
std::string reasonOf(const BusError& e) {
  if (e.is(DBUS_ERROR_SERVICE_UNKNOWN) || e.is(DBUS_ERROR_NAME_HAS_NO_OWNER)) return "RealtimeKit no está instalado";
  if (e.is(DBUS_ERROR_NO_REPLY) || e.is(DBUS_ERROR_TIMEOUT)) return "RealtimeKit no respondió a tiempo";
  return std::string("RealtimeKit la negó: ") + e.name();
}

// Sends `m` and waits for its reply until the deadline.
Result<MessagePtr> call(DBusConnection* bus, DBusMessage* m, Clock::time_point deadline) {
  if (m == nullptr) return Fail("sin memoria para el mensaje D-Bus");
  MessagePtr owned(m);
  BusError e;
  DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, m, msLeft(deadline), e.get());
  if (reply == nullptr) return Fail(reasonOf(e));
  return MessagePtr(reply);
}

// One integer property of RealtimeKit (an int32 or an int64).
Result<int64_t> rtkitProperty(DBusConnection* bus, const char* property, Clock::time_point deadline) {
  DBusMessage* m =
      dbus_message_new_method_call(kRtkitService, kRtkitPath, "org.freedesktop.DBus.Properties", "Get");
  if (m != nullptr) {
    dbus_message_append_args(m, DBUS_TYPE_STRING, &kRtkitService, DBUS_TYPE_STRING, &property, DBUS_TYPE_INVALID);
  }
  auto reply = call(bus, m, deadline);
  if (!reply) return reply.error();
  DBusMessageIter it, variant;
  if (!dbus_message_iter_init(reply->get(), &it) || dbus_message_iter_get_arg_type(&it) != DBUS_TYPE_VARIANT) {
    return Fail("respuesta inesperada de RealtimeKit");
  }
  dbus_message_iter_recurse(&it, &variant);
  switch (dbus_message_iter_get_arg_type(&variant)) {
    case DBUS_TYPE_INT32: {
      dbus_int32_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      return static_cast<int64_t>(v);
    }
    case DBUS_TYPE_INT64: {
      dbus_int64_t v = 0;
      dbus_message_iter_get_basic(&variant, &v);
      return static_cast<int64_t>(v);
    }
    default: return Fail("respuesta inesperada de RealtimeKit");
  }
}

// SCHED_FIFO without asking anyone: allowed by an rtprio limit or the
// capability. RESET_ON_FORK keeps helper threads started from the render
// thread (track openers, the device re-opener) ordinary.
bool setFifo(int priority) {
  const sched_param p{.sched_priority = priority};
  return ::sched_setscheduler(0, SCHED_FIFO | SCHED_RESET_ON_FORK, &p) == 0;
}

}  // namespace

Result<void> askRealtimeKit(pid_t tid, int priority, const std::string& address, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::string where = address;
  if (where.empty()) {
    const char* env = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
    where = env != nullptr && *env != '\0' ? env : "unix:path=/run/dbus/system_bus_socket";
  }
  BusError e;
  // A private connection: the shared one would tie this to whoever else in
  // the process uses the system bus, and libdbus would exit the process
  // when it closes.
  ConnectionPtr bus(dbus_connection_open_private(where.c_str(), e.get()));
  if (!bus) return Fail("sin bus de sistema D-Bus");
  dbus_connection_set_exit_on_disconnect(bus.get(), FALSE);
  // Quirk: while the bus has not answered the authentication, libdbus's
  // blocking calls poll without any time limit, whatever time-out they were
  // given. Driving the connection by hand until it is authenticated keeps
  // the whole request within the caller's time.
  while (!dbus_connection_get_is_authenticated(bus.get())) {
    if (Clock::now() >= deadline || !dbus_connection_read_write(bus.get(), msLeft(deadline))) {
      return Fail("el bus de sistema no respondió a tiempo");
    }
  }
  // dbus_bus_register waits up to libdbus's default of 25 s; the same Hello
  // by hand waits only as long as the caller allows.
  auto hello = call(bus.get(),
                    dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello"),
                    deadline);
  if (!hello) return Fail("el bus de sistema no respondió a tiempo");

  auto maxPriority = rtkitProperty(bus.get(), "MaxRealtimePriority", deadline);
  if (!maxPriority) return maxPriority.error();
  auto rttime = rtkitProperty(bus.get(), "RTTimeUSecMax", deadline);
  if (!rttime) return rttime.error();
  // RealtimeKit refuses a process whose RLIMIT_RTTIME is above its maximum.
  rlimit rl{};
  if (rttime.value() > 0 && ::getrlimit(RLIMIT_RTTIME, &rl) == 0 &&
      (rl.rlim_max == RLIM_INFINITY || rl.rlim_max > static_cast<rlim_t>(rttime.value()))) {
    rl.rlim_cur = rl.rlim_max = static_cast<rlim_t>(rttime.value());
    if (::setrlimit(RLIMIT_RTTIME, &rl) != 0) return Fail("no se pudo fijar RLIMIT_RTTIME");
  }

  const dbus_uint64_t thread = static_cast<dbus_uint64_t>(tid);
  const dbus_uint32_t prio = static_cast<dbus_uint32_t>(
      std::max<int64_t>(1, std::min<int64_t>(priority, maxPriority.value())));
  DBusMessage* m = dbus_message_new_method_call(kRtkitService, kRtkitPath, kRtkitService, "MakeThreadRealtime");
  if (m != nullptr) {
    dbus_message_append_args(m, DBUS_TYPE_UINT64, &thread, DBUS_TYPE_UINT32, &prio, DBUS_TYPE_INVALID);
  }
  auto made = call(bus.get(), m, deadline);
  if (!made) return made.error();
  return {};
}

std::string askRealtime() {
  std::string line;
  char buf[160];
  if (setFifo(kRenderPriority)) {
    std::snprintf(buf, sizeof buf, "Prioridad de tiempo real: concedida (SCHED_FIFO, prioridad %d).", kRenderPriority);
    line = buf;
  } else {
    const pid_t tid = static_cast<pid_t>(::syscall(SYS_gettid));
    auto kit = askRealtimeKit(tid, kRenderPriority, {}, kRealtimeKitTimeout);
    if (kit) {
      line = "Prioridad de tiempo real: concedida por RealtimeKit.";
    } else {
      line = "Prioridad de tiempo real: no disponible (" + kit.error().text +
             "). Con el equipo muy cargado los parlantes pueden cortarse; la transmisión y la grabación "
             "siguen a tiempo real.";
    }
  }
  static std::mutex mu;
  static std::string said;
  std::lock_guard lock(mu);
  if (line == said) return {};
  said = line;
  return line;
}

namespace {

int64_t cpuUs(const rusage& ru) {
  return (static_cast<int64_t>(ru.ru_utime.tv_sec) + ru.ru_stime.tv_sec) * 1'000'000 + ru.ru_utime.tv_usec +
         ru.ru_stime.tv_usec;
}

}  // namespace

RealtimeGuard::RealtimeGuard() {
  const int policy = ::sched_getscheduler(0) & ~SCHED_RESET_ON_FORK;
  rlimit rl{};
  if ((policy != SCHED_FIFO && policy != SCHED_RR) || ::getrlimit(RLIMIT_RTTIME, &rl) != 0) return;
  // The soft limit sends SIGXCPU, which ends the program just the same.
  const rlim_t limit = std::min(rl.rlim_cur, rl.rlim_max);
  if (limit == RLIM_INFINITY) return;
  budgetUs_ = static_cast<int64_t>(limit / 2);
}

bool RealtimeGuard::check() {
  if (budgetUs_ < 0) return false;
  rusage ru{};
  if (::getrusage(RUSAGE_THREAD, &ru) != 0) return false;
  // The kernel's count starts again whenever the thread sleeps, which is
  // what a voluntary context switch is.
  if (ru.ru_nvcsw != switches_) {
    switches_ = ru.ru_nvcsw;
    cpuAtSleepUs_ = cpuUs(ru);
    return false;
  }
  if (cpuUs(ru) - cpuAtSleepUs_ < budgetUs_) return false;
  const sched_param p{.sched_priority = 0};
  ::sched_setscheduler(0, SCHED_OTHER, &p);
  budgetUs_ = -1;
  return true;
}

}  // namespace zc
