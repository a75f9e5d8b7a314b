#include "commands/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/logs.hpp"
#include "commands/run_rounds.hpp"
#include "commands/storage.hpp"
#include "commands/service_ports.hpp"
#include "commands/usage.hpp"
#include "support/background_task.hpp"
#include "support/time_stamp.hpp"
#include "support/line_splitter.hpp"
#include "support/process_session.hpp"

namespace asio = boost::asio;

namespace corvel {
namespace {

// The error text for a lock marked failed.
std::string err() { return kPoisonedLock; }

// The core's environment at start with PATH set to the enriched path, then the service's own
// entries.
std::vector<std::string> child_environment(const ChildEnvironment& inherited, const Service& service,
                                           std::string& child_path) {
  std::vector<std::pair<std::string, std::string>> vars = inherited.variables;
  const auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [k, v] : vars)
      if (k == name) {
        v = value;
        return;
      }
    vars.emplace_back(name, value);
  };
  if (service.env)
    for (const auto& [k, v] : *service.env) set(k, v);
  // Dev servers print colour and Python prints at once only when they think a terminal reads
  // them; a pipe gets neither unless asked. The user's own settings win.
  const auto is_set = [&](const char* name) {
    return std::any_of(vars.begin(), vars.end(), [&](const auto& entry) { return entry.first == name; });
  };
  if (!is_set("FORCE_COLOR") && !is_set("NO_COLOR")) vars.emplace_back("FORCE_COLOR", "1");
  if (!is_set("PYTHONUNBUFFERED")) vars.emplace_back("PYTHONUNBUFFERED", "1");
  std::vector<std::string> entries;
  entries.reserve(vars.size());
  for (auto& [k, v] : vars) {
    if (k == "PATH") child_path = v;
    entries.push_back(k + "=" + v);
  }
  return entries;
}

// Frees a reserved id unless the start went through; then says `on_failure`, when given.
class Reservation {
 public:
  Reservation(const AppContext& ctx, std::string id, std::optional<ServiceState> on_failure = std::nullopt)
      : ctx_(ctx), id_(std::move(id)), on_failure_(std::move(on_failure)) {}
  ~Reservation() {
    if (committed_) return;
    try {
      // A failed lock holds nothing to free.
      (void)ctx_.state->children.with([&](auto& children) {
        auto it = children.find(id_);
        if (it != children.end() && it->second.service_state.status == ServiceStatus::Starting) children.erase(it);
        if (on_failure_) emit_event(ctx_, "service-status", *on_failure_);
      });
    } catch (...) {
    }
  }
  void commit() { committed_ = true; }

 private:
  const AppContext& ctx_;
  std::string id_;
  std::optional<ServiceState> on_failure_;
  bool committed_ = false;
};

// How a child that ended by itself ended, as its final state tells it.
ServiceState ended_by_itself(const std::string& service_id, const Expected<int>& status) {
  ServiceState state{.service_id = service_id, .status = ServiceStatus::Crashed};
  if (!status) return state;  // the wait failed: nothing is known of how it ended
  if (WIFEXITED(*status)) {
    state.exit_code = WEXITSTATUS(*status);
    if (*state.exit_code == 0) state.status = ServiceStatus::Stopped;
  } else if (WIFSIGNALED(*status)) {
    state.signal = signal_name(WTERMSIG(*status));
  }
  return state;
}

// Counts a watcher from its start until its final status is out. When the task pool ends
// under a watcher that is still waiting (the program ends), its child is left running: the
// core does nothing to children at exit.
class WatcherScope {
 public:
  WatcherScope(AppState& state, Child& child) : state_(state), child_(child) {}
  ~WatcherScope() {
    if (!finished_) child_.leave_running();
    state_.watchers.fetch_sub(1);
  }
  void finish() { finished_ = true; }

 private:
  AppState& state_;
  Child& child_;
  bool finished_ = false;
};

// Drops this run's handle of a service: never one of a later start.
// and says the run's final state, under the lock, so that a later start's "running" cannot come
// before it.
void forget_child(const AppContext& ctx, const std::string& service_id, pid_t pid, const ServiceState& final_state) noexcept {
  bool said = false;
  try {
    // A failed lock holds nothing to drop; the final state is said all the same.
    (void)ctx.state->children.with([&](auto& children) {
      if (running_run(children, service_id, pid)) children.erase(service_id);
      emit_event(ctx, "service-status", final_state);
      said = true;
    });
  } catch (...) {
  }
  if (!said) emit_event(ctx, "service-status", final_state);
}

using Clock = std::chrono::steady_clock;

// Checks often at first (a service that honours SIGTERM is gone within milliseconds), then
// less and less, so a slow shutdown costs little.
class Backoff {
 public:
  std::chrono::milliseconds next() {
    const auto now = interval_;
    interval_ = std::min(interval_ * 2, std::chrono::milliseconds(50));
    return now;
  }

 private:
  std::chrono::milliseconds interval_{1};
};

// Waits until the shell is reaped and no other process of its session runs, at most until
// `deadline`. Answers whether the session is gone.
asio::awaitable<bool> session_ended(const AppContext& ctx, Child& child, pid_t session, Clock::time_point deadline) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer tick(ctx.executor);
  Backoff backoff;
  for (;;) {
    const auto now = Clock::now();
    if (now >= deadline) co_return false;
    tick.expires_after(std::min<Clock::duration>(backoff.next(), deadline - now));
    if (child.reaped())
      co_await tick.async_wait(asio::use_awaitable);
    else
      co_await (child.wait() || tick.async_wait(asio::use_awaitable));
    if (child.reaped() && live_session_members(session).empty()) co_return true;
  }
}

// Ends every process of the service: the shell's group and whatever else runs in its session
// (a grandchild that moved to a group of its own, say) get SIGTERM; what still runs when the
// grace period is over gets SIGKILL. The service only counts as stopped once none is left, so
// nothing of it holds a port or writes into a stopped service's log.
asio::awaitable<void> end_session(const AppContext& ctx, Child& child, pid_t session) {
  // Once the shell is reaped its pid may be anybody's: then every process goes through the
  // pidfd-pinned path, none through the group id.
  const auto signal_all = [&](int signal) {
    if (child.reaped()) {
      signal_session(session, signal);
      return;
    }
    ::killpg(session, signal);  // a failure to send still gets the grace period
    signal_session(session, signal, session);
  };
  signal_all(SIGTERM);
  // (Awaited into a variable: GCC 12 miscompiles a co_await inside an if condition here.)
  const bool ended = co_await session_ended(ctx, child, session, Clock::now() + ctx.stop_grace);
  if (ended) co_return;
  signal_all(SIGKILL);
  // A process that outlives SIGKILL for long is stuck in the kernel; nothing more can be done
  // for it, so the wait is bounded.
  co_await session_ended(ctx, child, session, Clock::now() + ctx.stop_grace);
  if (!child.reaped()) co_await child.wait();
}

// Lets the run's drains hand over what the pipes still hold, so that its last lines come
// before its final status. Bounded: a process outside the session may keep a pipe open.
asio::awaitable<void> output_drained(const AppContext& ctx, const std::shared_ptr<std::atomic<int>>& open_streams) {
  asio::steady_timer tick(ctx.executor);
  Backoff backoff;
  const auto deadline = Clock::now() + std::chrono::milliseconds(250);
  while (open_streams->load() > 0 && Clock::now() < deadline) {
    tick.expires_after(backoff.next());
    co_await tick.async_wait(asio::use_awaitable);
  }
}

// What the store says of the service's restarts now: the user may have changed it while the
// run went on. A service that is gone is not restarted.
RestartPolicy restart_policy_of(const AppContext& ctx, const std::string& service_id) {
  auto service = find_service(*ctx.store, service_id);
  return service && service->restart ? *service->restart : RestartPolicy::Never;
}

// How a run came to be: the restarts made before it in its row of crashes, and whether its start
// was told to ignore a busy port (its restarts are too).
struct RunOrigin {
  uint32_t restarts = 0;
  bool ignore_busy_port = false;
};

asio::awaitable<void> restart_waiter(AppContext ctx, std::string service_id, uint64_t generation,
                                     std::chrono::milliseconds delay, StopReceiver cancel, RunOrigin origin);

// Parks a crashed service until its restart: its entry becomes the waiting state, with a
// cancel request in place of the stop request, and its final status says when the restart is
// due. Only when `owns` holds for the entry (the run it reports is still the registered one);
// answers whether it did. The status goes out under the lock, so no state of a later start
// can overtake it.
template <class Owns>
bool park_for_restart(const AppContext& ctx, const std::string& service_id, Owns owns, ServiceState crashed,
                      RunOrigin origin, std::chrono::milliseconds delay) {
  StopSignal cancel = make_stop_signal(ctx.executor);
  crashed.restart_at = time_stamp_after(delay);
  crashed.restarts = origin.restarts;
  const uint64_t generation = ++ctx.state->generations;
  bool parked = false;
  (void)ctx.state->children.with([&](auto& children) {
    auto it = children.find(service_id);
    if (it == children.end() || !owns(it->second)) return;
    it->second = ChildHandle{std::move(cancel.sender), crashed, generation};
    parked = true;
    emit_event(ctx, "service-status", crashed);
  });
  if (!parked) return false;
  asio::co_spawn(ctx.executor, restart_waiter(ctx, service_id, generation, delay, std::move(cancel.receiver), origin),
                 ReportFailure("restarting service " + service_id));
  return true;
}

// Starts the service's next run for a reserved entry; see start_service. For a restart,
// `reservation` is the generation of the waiter's reserved entry: the run is registered only if
// that entry still holds its cancel request (nobody stopped it meanwhile) and the program is
// not ending; otherwise the child is dropped, which kills it, and `cancelled` is set.
Expected<uint32_t> launch(const AppContext& ctx, const std::string& service_id, RunOrigin origin,
                          std::optional<uint64_t> reservation = std::nullopt, bool* cancelled = nullptr);

// What a waiting entry this waiter still owns has come to. Under the lock, so that a later
// start's state cannot come first.
enum class Waiting { Gone, Stopped, Waiting };

Waiting check_waiting(const AppContext& ctx, const std::string& service_id, uint64_t generation) {
  Waiting found = Waiting::Gone;
  (void)ctx.state->children.with([&](auto& children) {
    auto it = children.find(service_id);
    // A start took the entry over: it says what happens next.
    if (it == children.end() || it->second.generation != generation) return;
    if (it->second.stop_signal) {
      found = Waiting::Waiting;
      return;
    }
    // Its cancel request was taken: a stop came, whenever the waiter noticed it.
    children.erase(it);
    emit_event(ctx, "service-status", ServiceState{.service_id = service_id, .status = ServiceStatus::Stopped});
    found = Waiting::Stopped;
  });
  return found;
}

// Drops a waiting entry this waiter still owns and says `final_state`.
void end_waiting(const AppContext& ctx, const std::string& service_id, uint64_t generation, const ServiceState& final_state) {
  (void)ctx.state->children.with([&](auto& children) {
    auto it = children.find(service_id);
    if (it == children.end() || it->second.generation != generation) return;
    children.erase(it);
    emit_event(ctx, "service-status", final_state);
  });
}

asio::awaitable<void> restart_waiter(AppContext ctx, std::string service_id, uint64_t generation,
                                     std::chrono::milliseconds delay, StopReceiver cancel, RunOrigin origin) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(ctx.executor);
  timer.expires_after(delay);
  (void)co_await (timer.async_wait(asio::use_awaitable) || cancel.wait());
  // On the way out nothing may start any more, and nobody is left to tell.
  if (ctx.state->ending.load()) co_return;
  // Whether the timer or the cancel woke it, the entry tells: a stop took the cancel request,
  // and a start that took the entry over changed its generation.
  if (check_waiting(ctx, service_id, generation) != Waiting::Waiting) co_return;
  ServiceState parked;
  (void)ctx.state->children.with([&](auto& children) {
    auto it = children.find(service_id);
    if (it != children.end() && it->second.generation == generation) parked = it->second.service_state;
  });
  // Turned off or deleted while it waited: the crash stands.
  if (restart_policy_of(ctx, service_id) != RestartPolicy::OnCrash) {
    parked.restart_at.reset();
    end_waiting(ctx, service_id, generation, parked);
    co_return;
  }
  // Reserve the entry for the start, as a start does, keeping the cancel request in it: a stop
  // during the launch takes it, and the launch then registers nothing.
  bool reserved = false;
  (void)ctx.state->children.with([&](auto& children) {
    auto it = children.find(service_id);
    if (it == children.end() || it->second.generation != generation || !it->second.stop_signal) return;
    it->second.service_state = ServiceState{.service_id = service_id, .status = ServiceStatus::Starting};
    reserved = true;
  });
  if (!reserved) {
    check_waiting(ctx, service_id, generation);
    co_return;
  }
  const RunOrigin next_run{origin.restarts + 1, origin.ignore_busy_port};
  bool cancelled = false;
  const auto started = launch(ctx, service_id, next_run, generation, &cancelled);
  if (started) co_return;
  if (cancelled || check_waiting(ctx, service_id, generation) != Waiting::Waiting) {
    if (cancelled && !ctx.state->ending.load())
      end_waiting(ctx, service_id, generation, ServiceState{.service_id = service_id, .status = ServiceStatus::Stopped});
    co_return;
  }
  // A restart that cannot start is one more crash.
  std::fprintf(stderr, "corvel: restarting service %s failed: %s\n", service_id.c_str(), started.error().c_str());
  RestartRow row(ctx.restart_schedule, next_run.restarts);
  const auto now = Clock::now();
  const auto next = row.after_crash(now, now);
  ServiceState crashed{.service_id = service_id, .status = ServiceStatus::Crashed};
  const auto still_reserved = [generation](const ChildHandle& handle) {
    return handle.generation == generation && handle.service_state.status == ServiceStatus::Starting && handle.stop_signal;
  };
  if (next && park_for_restart(ctx, service_id, still_reserved, crashed, next_run, *next)) co_return;
  if (check_waiting(ctx, service_id, generation) != Waiting::Waiting) co_return;
  crashed.restarts = row.restarts();
  end_waiting(ctx, service_id, generation, crashed);
}

// A restarted run that stayed up: its row of crashes is over, and its state says so.
void settle_row(const AppContext& ctx, const std::string& service_id, pid_t pid) {
  (void)ctx.state->children.with([&](auto& children) {
    ChildHandle* run = running_run(children, service_id, pid);
    if (!run) return;
    run->service_state.restarts.reset();
    emit_event(ctx, "service-status", run->service_state);
  });
}

// How the run ends: the child's status when it ended by itself, nothing on a stop request.
// While the run is in a row of crashes, it also notes when the run has stayed up long enough
// to end the row.
asio::awaitable<std::optional<Expected<int>>> run_end(const AppContext& ctx, const std::string& service_id, Child& child,
                                                      StopReceiver& stop, pid_t pid, RestartRow& row,
                                                      Clock::time_point started) {
  using namespace asio::experimental::awaitable_operators;
  if (row.restarts() > 0) {
    asio::steady_timer settled(ctx.executor);
    settled.expires_at(started + ctx.restart_schedule.stable_after);
    auto first = co_await (child.wait() || stop.wait() || settled.async_wait(asio::use_awaitable));
    if (first.index() == 0) co_return std::get<0>(std::move(first));
    if (first.index() == 1) co_return std::nullopt;
    row.reset();
    settle_row(ctx, service_id, pid);
  }
  auto first = co_await (child.wait() || stop.wait());
  if (first.index() == 0) co_return std::get<0>(std::move(first));
  co_return std::nullopt;
}

asio::awaitable<void> exit_watcher(AppContext ctx, std::string service_id, std::unique_ptr<Child> child,
                                   StopReceiver stop, pid_t pid, std::shared_ptr<std::atomic<int>> open_streams,
                                   RunOrigin origin, Clock::time_point started) {
  WatcherScope scope(*ctx.state, *child);
  RestartRow row(ctx.restart_schedule, origin.restarts);
  ServiceState final_state{.service_id = service_id, .status = ServiceStatus::Stopped};
  // (Awaited into a variable: GCC 12 miscompiles a co_await inside an if condition here.)
  const auto ended = co_await run_end(ctx, service_id, *child, stop, pid, row, started);
  if (ended) {
    final_state = ended_by_itself(service_id, *ended);
    const bool restarts_now = final_state.status == ServiceStatus::Crashed && is_restartable_crash(final_state) &&
                              !ctx.state->ending.load() && restart_policy_of(ctx, service_id) == RestartPolicy::OnCrash;
    const auto delay = restarts_now ? row.after_crash(started, Clock::now()) : std::nullopt;
    if (delay) {
      // What the crashed run left behind would hold its port or write into the next run's log.
      co_await end_session(ctx, *child, pid);
      co_await output_drained(ctx, open_streams);
      // Only while the run is still registered and nobody asked to stop it meanwhile.
      const auto this_run = [pid](const ChildHandle& handle) {
        return handle.service_state.status == ServiceStatus::Running &&
               handle.service_state.pid == static_cast<uint32_t>(pid) && handle.stop_signal.has_value();
      };
      if (park_for_restart(ctx, service_id, this_run, final_state, RunOrigin{row.restarts(), origin.ignore_busy_port}, *delay)) {
        scope.finish();
        co_return;
      }
    }
  } else {
    co_await end_session(ctx, *child, pid);
  }
  if (row.restarts() > 0) final_state.restarts = row.restarts();
  co_await output_drained(ctx, open_streams);
  forget_child(ctx, service_id, pid, final_state);
  scope.finish();
}

void deliver_lines(const AppContext& ctx, const std::string& service_id, const std::string& stream,
                   std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // Lines taken from one read were taken at the same moment.
  const std::string taken_at = time_stamp_now();
  emit_logs(ctx, LogLines{service_id, stream, taken_at, lines});
  ctx.state->push_logs(service_id, stream, taken_at, lines);
  lines.clear();
}

// Counts a stream as open until its drain ends, however it ends.
class OpenStream {
 public:
  explicit OpenStream(std::shared_ptr<std::atomic<int>> open) : open_(std::move(open)) {}
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  ~OpenStream() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<int>> open_;
};

const asio::any_io_executor& reader_of(const AppContext& ctx) {
  return ctx.output_reader ? ctx.output_reader : ctx.executor;
}

asio::awaitable<void> drain(AppContext ctx, UniqueFd fd, std::string service_id, std::string stream,
                            std::shared_ptr<std::atomic<int>> open_streams) {
  const OpenStream counted(std::move(open_streams));
  // A larger pipe lets a chatty child run ahead while a batch is being delivered.
  ::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 20);
  asio::posix::stream_descriptor input(reader_of(ctx), fd.release());
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto [ec, n] = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) splitter.feed(std::string_view(buffer.data(), n), lines);
    if (ec == asio::error::eof) splitter.finish(lines);
    deliver_lines(ctx, service_id, stream, lines);
    if (ec) break;
  }
}

}  // namespace

Expected<Service> find_service(const ProjectStore& store, const std::string& service_id) {
  auto projects = read_db(store);
  if (!projects) return fail(projects.error());
  for (const auto& project : *projects)
    for (const auto& service : project.services)
      if (service.id == service_id) return service;
  return fail("service " + service_id + " not found");
}

void spawn_drain(const AppContext& ctx, UniqueFd read_end, std::string service_id, std::string stream,
                 std::shared_ptr<std::atomic<int>> open_streams) {
  if (open_streams) open_streams->fetch_add(1);
  asio::co_spawn(reader_of(ctx), drain(ctx, std::move(read_end), service_id, stream, std::move(open_streams)),
                 ReportFailure("reading " + stream + " of service " + service_id));
}

Expected<uint32_t> start_service(const AppContext& ctx, const std::string& service_id, bool ignore_busy_port) {
  // Reserve the id so that an overlapping start of the same service is refused before it
  // spawns anything. A restart waiting after a crash gives way: the start happens now.
  bool running = false;
  std::optional<StopSender> waiting;
  std::optional<ServiceState> parked;
  if (!ctx.state->children.with([&](auto& children) {
        auto it = children.find(service_id);
        const auto reserved = [&] {
          return ChildHandle{std::nullopt, ServiceState{.service_id = service_id, .status = ServiceStatus::Starting}};
        };
        if (it == children.end()) {
          children.emplace(service_id, reserved());
        } else if (restart_pending(it->second)) {
          waiting = std::move(it->second.stop_signal);
          parked = it->second.service_state;
          it->second = reserved();
        } else {
          running = true;
        }
      }))
    return fail(err());
  if (running) return fail("service " + service_id + " is already running");
  // Its waiter finds the entry no longer its own and ends without a word.
  if (waiting) waiting->fire();
  // A start that took a waiting restart's place and fails leaves the crash standing, and says
  // so: the waiter that would have said anything is gone.
  if (parked) parked->restart_at.reset();
  Reservation reservation(ctx, service_id, parked);
  auto pid = launch(ctx, service_id, RunOrigin{0, ignore_busy_port});
  if (pid) reservation.commit();
  return pid;
}

namespace {

Expected<uint32_t> launch(const AppContext& ctx, const std::string& service_id, RunOrigin origin,
                          std::optional<uint64_t> reservation, bool* cancelled) {
  auto service = find_service(*ctx.store, service_id);
  if (!service) return fail(service.error());
  // A dev server whose port is taken fails in its own words, or worse, takes the next port
  // and leaves the user at the wrong address: say who holds it before anything starts.
  if (!origin.ignore_busy_port)
    if (auto free = check_port_free(ctx, *service); !free) return fail(free.error());

  std::string child_path;
  SpawnRequest request;
  request.program = "sh";
  request.args = {"-c", service->command};
  request.cwd = service->cwd;
  request.environment = child_environment(*ctx.children, *service, child_path);
  request.search_path = child_path;
  request.new_session = true;
  request.null_stdin = true;
  const auto started = Clock::now();
  auto spawned = spawn_child(request, ctx.executor);
  if (!spawned) return fail("failed to spawn `" + service->command + "`: " + spawned.error());
  std::unique_ptr<Child> child = std::move(spawned).value();
  const pid_t pid = child->pid();
  if (pid <= 0) return fail("child has no pid (already exited?)");

  UniqueFd out = child->take_stdout();
  UniqueFd errors = child->take_stderr();
  StopSignal stop = make_stop_signal(ctx.executor);
  ServiceState state{
      .service_id = service_id, .status = ServiceStatus::Running, .pid = static_cast<uint32_t>(pid), .started_at = time_stamp_now()};
  if (origin.restarts > 0) state.restarts = origin.restarts;
  ChildHandle handle{std::move(stop.sender), state, ++ctx.state->generations};
  handle.usage.since = started;
  handle.usage.due = started + kFirstUsageAfter;
  handle.run_started = started;
  handle.ports_due = started + kPortsEarly;

  // Registered and said under one lock: nothing about the run (a usage sample, say) can come
  // before its "running". On a failed lock, or a restart that was stopped or is too late, the
  // child is dropped here, which kills it, and the pipes close.
  bool registered = false;
  if (!ctx.state->children.with([&](auto& children) {
        if (reservation) {
          auto it = children.find(service_id);
          const bool still_wanted = it != children.end() && it->second.generation == *reservation &&
                                    it->second.service_state.status == ServiceStatus::Starting &&
                                    it->second.stop_signal.has_value() && !ctx.state->ending.load();
          if (!still_wanted) return;
        }
        children.insert_or_assign(service_id, std::move(handle));
        emit_event(ctx, "service-status", state);
        registered = true;
      }))
    return fail(err());
  if (!registered) {
    if (cancelled) *cancelled = true;
    return fail("the restart of service " + service_id + " was cancelled");
  }

  auto open_streams = std::make_shared<std::atomic<int>>(0);
  spawn_drain(ctx, std::move(out), service_id, "stdout", open_streams);
  spawn_drain(ctx, std::move(errors), service_id, "stderr", open_streams);
  ctx.state->watchers.fetch_add(1);
  // A watcher that fails must not leave the service shown as running for ever with nobody to
  // stop it or see it end: its process group goes, and the service ends as crashed.
  asio::co_spawn(ctx.executor,
                 exit_watcher(ctx, service_id, std::move(child), std::move(stop.receiver), pid, open_streams, origin, started),
                 ReportFailure("watching service " + service_id,
                               [ctx, service_id, pid](const std::string&) { end_unwatched(ctx, service_id, pid); }));
  ensure_usage_sampler(ctx);
  ensure_port_watcher(ctx);
  return static_cast<uint32_t>(pid);
}

}  // namespace

void end_unwatched(const AppContext& ctx, const std::string& service_id, pid_t session) {
  ::killpg(session, SIGKILL);
  signal_session(session, SIGKILL, session);
  forget_child(ctx, service_id, session, ServiceState{.service_id = service_id, .status = ServiceStatus::Crashed});
}

Status stop_service(const AppContext& ctx, const std::string& service_id) {
  std::optional<StopSender> signal;
  if (!ctx.state->children.with([&](auto& children) {
        auto it = children.find(service_id);
        if (it != children.end() && it->second.stop_signal) {
          signal = std::move(it->second.stop_signal);
          it->second.stop_signal.reset();
        }
      }))
    return fail(err());
  if (signal) signal->fire();
  return done();
}

void cancel_restarts_of_removed(const AppContext& ctx) {
  std::vector<std::string> waiting;
  (void)ctx.state->children.with([&](auto& children) {
    for (const auto& [id, handle] : children)
      if (restart_pending(handle)) waiting.push_back(id);
  });
  for (const auto& id : waiting)
    if (!find_service(*ctx.store, id)) (void)stop_service(ctx, id);
}

namespace {

// Takes the stop request of every registered child that still has one.
std::vector<StopSender> take_stop_requests(AppState& state) {
  std::vector<StopSender> taken;
  // A failed lock gives no request: its holders' watchers still end their children.
  (void)state.children.with([&](auto& children) {
    for (auto& [id, handle] : children)
      if (handle.stop_signal) {
        taken.push_back(std::move(*handle.stop_signal));
        handle.stop_signal.reset();
      }
  });
  return taken;
}

bool all_ended(AppState& state) {
  bool none = false;
  if (!state.children.with([&](auto& children) { none = children.empty(); })) none = true;
  return none && state.watchers.load() == 0;
}

asio::awaitable<void> stop_all_then(std::shared_ptr<AppState> state, std::chrono::milliseconds limit,
                                    std::function<void()> done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer tick(co_await asio::this_coro::executor);
  for (;;) {
    // Also the services whose start was under way when the others were asked to stop.
    for (auto& request : take_stop_requests(*state)) request.fire();
    if (all_ended(*state) || std::chrono::steady_clock::now() >= deadline) break;
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(asio::use_awaitable);
  }
  done();
}

}  // namespace

size_t stop_all_services(std::shared_ptr<AppState> state, asio::any_io_executor executor, std::chrono::milliseconds limit,
                         std::function<void()> done) {
  size_t running = 0;
  (void)state->children.with([&](auto& children) {
    for (const auto& [id, handle] : children) running += handle.service_state.status == ServiceStatus::Running;
  });
  asio::co_spawn(executor, stop_all_then(std::move(state), limit, std::move(done)), ReportFailure("stopping every service"));
  return running;
}

void finish_stops(AppState& state, std::chrono::milliseconds limit) {
  // A running service whose stop request was taken is being stopped until its watcher drops
  // its handle, right before the final status.
  const auto stopping = [&] {
    bool any = false;
    // A failed lock leaves nothing to wait for that could be seen.
    (void)state.children.with([&](auto& children) {
      for (const auto& [id, handle] : children)
        any |= handle.service_state.status == ServiceStatus::Running && !handle.stop_signal;
    });
    return any;
  };
  const auto deadline = Clock::now() + limit;
  while (stopping() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void leave_services_running(AppState& state) {
  for (auto& request : take_stop_requests(state)) request.disarm();
}

}  // namespace corvel
