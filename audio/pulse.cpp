/*
 * Turns PulseAudio's asynchronous API into blocking calls: a request is started, then the
 * connection's own mainloop is pumped in short slices until the request ends, the context fails or
 * the deadline passes. Open must succeed first, as the queries and streams need its ready context.
 * Queries go through finish, whose pumping runs the callbacks that fill a result on the caller's
 * stack; sink and source lists add listed for the failure check and the sorting. Callbacks and
 * state changes arrive only while iterate runs.
 */
#include "audio/pulse.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace zc::pulse {

namespace {

constexpr const char* kClientName = "Zorzalcast";

// Clamps the time left to between 0 and cap. A deadline already past gives 0, a poll that returns
// at once; a negative value would make the mainloop wait without limit. With a cap of 100 ms, 250
// ms left gives 100000 and 30 ms left gives 30000.
int usUntil(Deadline deadline, std::chrono::microseconds cap) {
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline - std::chrono::steady_clock::now());
  return static_cast<int>(std::clamp(left, std::chrono::microseconds{0}, cap).count());
}

// The waiting loops look at their state and deadline again after at most this long asleep, even
// when nothing wakes the poll.
constexpr std::chrono::microseconds kWaitSlice{100'000};

// The library owns the strings it passes to a callback and they last only for that call, so they
// are copied; null becomes an empty string.
std::string text(const char* s) { return s != nullptr ? std::string(s) : std::string(); }

}  // namespace

Error failure(ErrorStyle style, const char* operation, int code) {
  char buf[256];
  if (style == ErrorStyle::Code) {
    std::snprintf(buf, sizeof buf, "%s falló (código %d)", operation, code);
  } else {
    // The cast suits %X, which takes an unsigned value: code 8 prints as 0x00000008.
    std::snprintf(buf, sizeof buf, "%s (0x%08X)", operation, static_cast<unsigned>(code));
  }
  return Fail(buf);
}

Result<std::unique_ptr<PulseConnection>> PulseConnection::Open(ErrorStyle style, Deadline deadline) {
  std::unique_ptr<PulseConnection> c(new PulseConnection(style));
  c->loop_.reset(pa_mainloop_new());
  // There is no context yet to ask for an error number, so the code is fixed here.
  if (!c->loop_) return failure(style, "pa_mainloop_new", PA_ERR_INTERNAL);
  c->context_.reset(pa_context_new(pa_mainloop_get_api(c->loop_.get()), kClientName));
  if (!c->context_) return failure(style, "pa_context_new", PA_ERR_INTERNAL);
  // No flags: the user's usual rules apply, autospawn included where the
  // session allows it (never for root, never with PULSE_SERVER set).
  if (pa_context_connect(c->context_.get(), nullptr, PA_CONTEXT_NOFLAGS, nullptr) < 0) {
    return c->lastError("pa_context_connect");
  }
  for (;;) {
    const pa_context_state_t st = pa_context_get_state(c->context_.get());
    // Readiness is tested before the deadline, so a connection that completes in the last slice
    // still counts as a success.
    if (st == PA_CONTEXT_READY) return c;
    if (!PA_CONTEXT_IS_GOOD(st)) return c->lastError("pa_context_connect");
    if (std::chrono::steady_clock::now() >= deadline)
      return failure(style, "pa_context_connect", PA_ERR_TIMEOUT);
    if (!c->iterate(std::chrono::microseconds(usUntil(deadline, kWaitSlice)))) {
      return failure(style, "pa_context_connect", PA_ERR_INTERNAL);
    }
  }
}

// Prepare, poll and dispatch form one pass and must run in this order; callbacks fire in the last
// step. The time-out is narrowed to an int of microseconds, so it must stay below about 35
// minutes.
bool PulseConnection::iterate(std::chrono::microseconds timeout, const StopSignal* stop) {
  if (pa_mainloop_prepare(loop_.get(), static_cast<int>(timeout.count())) < 0) return false;
  // Quirk: pa_mainloop_prepare() drains the wake-up pipe, so a wake-up sent
  // between the caller's last look at the stop signal and prepare() is lost
  // and poll() would sleep the full time-out. Looking again here closes the
  // gap: a stop set later writes to the pipe after it was drained.
  if (stop != nullptr && stop->isSet()) pa_mainloop_wakeup(loop_.get());
  if (pa_mainloop_poll(loop_.get()) < 0) return false;
  return pa_mainloop_dispatch(loop_.get()) >= 0;
}

bool PulseConnection::good() const { return pa_context_get_state(context_.get()) == PA_CONTEXT_READY; }

Error PulseConnection::lastError(const char* operation) const {
  const int code = pa_context_errno(context_.get());
  // A zero code would read as "no error" in the message, so it is replaced.
  return failure(style_, operation, code != 0 ? code : PA_ERR_UNKNOWN);
}

// Takes ownership of `raw`, whose reference is dropped on every path out. Null means the request
// could not even be started, and the context holds the reason.
Result<void> PulseConnection::finish(pa_operation* raw, const char* operation, Deadline deadline) {
  if (raw == nullptr) return lastError(operation);
  OperationPtr op(raw);
  while (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING) {
    if (!good()) return lastError(operation);
    if (std::chrono::steady_clock::now() >= deadline) {
      // Leaves the callback unreachable before its user data goes away.
      pa_operation_cancel(op.get());
      return failure(style_, operation, PA_ERR_TIMEOUT);
    }
    if (!iterate(std::chrono::microseconds(usUntil(deadline, kWaitSlice)))) {
      pa_operation_cancel(op.get());
      return failure(style_, operation, PA_ERR_INTERNAL);
    }
  }
  // An operation can also stop running because it was cancelled, and then its results never came.
  if (pa_operation_get_state(op.get()) != PA_OPERATION_DONE) return lastError(operation);
  return {};
}

Result<ServerDefaults> PulseConnection::defaults(Deadline deadline) {
  ServerDefaults d;
  // Captures nothing, so that it converts to the plain function pointer the library takes; `d`
  // reaches it through `user` instead.
  auto cb = [](pa_context*, const pa_server_info* i, void* user) {
    auto* out = static_cast<ServerDefaults*>(user);
    if (i == nullptr) return;
    out->sink = text(i->default_sink_name);
    out->source = text(i->default_source_name);
  };
  auto done = finish(pa_context_get_server_info(context(), cb, &d), "pa_context_get_server_info", deadline);
  if (!done) return done.error();
  return d;
}

namespace {

// The list callback for sinks and sources alike: what both have in common,
// then `more` for what only one kind has.
template <class Info, void (*more)(const Info&, DeviceEntry&)>
void onListEntry(pa_context*, const Info* i, int eol, void* user) {
  auto* s = static_cast<ListState*>(user);
  // The library calls back once per entry with eol 0, then a last time without an entry: positive
  // at the end of the list, negative on failure.
  if (eol < 0) s->failed = true;
  if (eol != 0 || i == nullptr) return;
  DeviceEntry e;
  e.index = i->index;
  e.name = text(i->name);
  e.description = text(i->description);
  e.spec = i->sample_spec;
  e.map = i->channel_map;
  more(*i, e);
  s->entries.push_back(std::move(e));
}

void sinkExtras(const pa_sink_info& i, DeviceEntry& e) { e.monitorSource = text(i.monitor_source_name); }

void sourceExtras(const pa_source_info& i, DeviceEntry& e) {
  // Monitors are outputs, not microphones. Most say so in their class; the
  // server's own link to the sink counts as well, for those that do not.
  const char* cls = pa_proplist_gets(i.proplist, PA_PROP_DEVICE_CLASS);
  // A device without the class property gives null, which strcmp must not see; the sink link then
  // decides alone.
  e.monitor = (cls != nullptr && std::strcmp(cls, "monitor") == 0) || i.monitor_of_sink != PA_INVALID_INDEX;
}

}  // namespace

Result<std::vector<DeviceEntry>> PulseConnection::listed(pa_operation* operation, ListState& st,
                                                         const char* op, Deadline deadline) {
  auto done = finish(operation, op, deadline);
  if (!done) return done.error();
  // A list the server refused still ends as a completed operation, so finish reports success and
  // only this flag tells the difference.
  if (st.failed) return lastError(op);
  std::sort(st.entries.begin(), st.entries.end(), [](auto& a, auto& b) { return a.index < b.index; });
  // `st` is a reference, so without the move the whole vector would be copied.
  return std::move(st.entries);
}

Result<std::vector<DeviceEntry>> PulseConnection::sinks(Deadline deadline) {
  ListState st;
  // This only queues the request; `st` is filled later, while listed runs the loop.
  auto* o = pa_context_get_sink_info_list(context(), onListEntry<pa_sink_info, sinkExtras>, &st);
  return listed(o, st, "pa_context_get_sink_info_list", deadline);
}

Result<std::vector<DeviceEntry>> PulseConnection::sources(Deadline deadline) {
  ListState st;
  auto* o = pa_context_get_source_info_list(context(), onListEntry<pa_source_info, sourceExtras>, &st);
  return listed(o, st, "pa_context_get_source_info_list", deadline);
}

Result<StreamPtr> PulseConnection::connectStream(Direction direction, const char* streamName,
                                                 const char* device, const pa_sample_spec& spec,
                                                 const pa_channel_map* map, const pa_buffer_attr& attr,
                                                 pa_stream_flags_t flags, Deadline deadline) {
  StreamPtr s(pa_stream_new(context(), streamName, &spec, map));
  if (!s) return lastError("pa_stream_new");
  const char* op =
      direction == Direction::Playback ? "pa_stream_connect_playback" : "pa_stream_connect_record";
  // The two extra nulls for playback leave the volume at its default and the stream unsynchronised
  // with others.
  const int r = direction == Direction::Playback
                    ? pa_stream_connect_playback(s.get(), device, &attr, flags, nullptr, nullptr)
                    : pa_stream_connect_record(s.get(), device, &attr, flags);
  if (r < 0) return lastError(op);
  for (;;) {
    const pa_stream_state_t st = pa_stream_get_state(s.get());
    if (st == PA_STREAM_READY) return s;
    // The context is checked as well as the stream, so a lost server ends the wait early. Each
    // early return lets StreamPtr disconnect the unfinished stream.
    if (!PA_STREAM_IS_GOOD(st) || !good()) return lastError(op);
    if (std::chrono::steady_clock::now() >= deadline) return failure(style_, op, PA_ERR_TIMEOUT);
    if (!iterate(std::chrono::microseconds(usUntil(deadline, kWaitSlice)))) {
      return failure(style_, op, PA_ERR_INTERNAL);
    }
  }
}

bool streamGood(pa_stream* s) {
  return pa_stream_get_state(s) == PA_STREAM_READY &&
         pa_context_get_state(pa_stream_get_context(s)) == PA_CONTEXT_READY;
}

}  // namespace zc::pulse
