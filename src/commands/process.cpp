#include "commands/process.hpp"

#include <signal.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/child_environment.hpp"
#include "commands/output_drain.hpp"
#include "commands/ready_checks.hpp"
#include "commands/service_ports.hpp"
#include "commands/session_end.hpp"
#include "commands/storage.hpp"
#include "commands/usage.hpp"
#include "state/service_registry.hpp"
#include "support/background_task.hpp"
#include "support/child_process.hpp"
#include "support/time_stamp.hpp"

namespace asio = boost::asio;

namespace corvel {

/// The process side of one run: its child, its session, and what its watcher has been asked to
/// wait for. The watcher and every effect on the run act on its strand, one at a time.
struct RunControl {
  RunControl(std::unique_ptr<Child> owned, uint64_t number, const asio::any_io_executor& executor)
      : child(std::move(owned)), session(child->pid()), run(number), strand(asio::make_strand(executor)), wake(strand) {
    wake.expires_at(asio::steady_timer::time_point::max());
  }

  std::unique_ptr<Child> child;
  const pid_t session;
  const uint64_t run;
  asio::strand<asio::any_io_executor> strand;
  std::shared_ptr<std::atomic<int>> open_streams = std::make_shared<std::atomic<int>>(0);
  // On the strand only.
  bool await_end = false;
  bool whole_session = false;
  bool abandoned = false;
  bool finished = false;
  asio::steady_timer wake;
};

namespace {

using Clock = std::chrono::steady_clock;

// What the store says of the service's restarts now: the user may have changed it while the
// run went on. A service that is gone is not restarted.
RestartPolicy restart_policy_of(const AppContext& ctx, const std::string& service_id) {
  auto service = find_service(*ctx.store, service_id);
  return service && service->restart ? *service->restart : RestartPolicy::Never;
}

void carry_out(const AppContext& ctx, const std::string& service_id, const std::shared_ptr<RunControl>& control,
               const std::vector<Effect>& effects);
void end_run_unwatched(const AppContext& ctx, const std::string& service_id, const std::shared_ptr<RunControl>& control,
                       bool watcher_gone);

void carry_out(const AppContext& ctx, const std::string& service_id, const Change& change) {
  carry_out(ctx, service_id, change.control, change.step.effects);
  carry_out_consequences(ctx, change.others);
}

// Moves the service by the event and carries out what the step asks for. Answers whether the
// run is still the service's current one afterwards.
bool advance_service(const AppContext& ctx, const std::string& service_id, const ServiceEvent& event,
                     uint64_t run = 0) {
  auto change = change_state(ctx, service_id, event);
  // A failed lock leaves nothing that could be changed.
  if (!change) return false;
  carry_out(ctx, service_id, *change);
  const RunFacts* current = current_run(change->step.next);
  return current && current->run == run;
}

asio::awaitable<void> watch_run(AppContext ctx, std::string service_id, std::shared_ptr<RunControl> control);
Expected<uint32_t> launch(const AppContext& ctx, const std::string& service_id, const effect::Launch& launch);

void arm(const AppContext& ctx, const std::string& service_id, const effect::Arm& armed) {
  auto timer = std::make_shared<asio::steady_timer>(ctx.executor, armed.at);
  timer->async_wait([ctx, service_id, armed, timer](const boost::system::error_code& error) {
    if (error) return;
    event::TimerDue due{armed.run, armed.timer};
    if (armed.timer == RunTimer::Restart) due.policy = restart_policy_of(ctx, service_id);
    advance_service(ctx, service_id, due);
  });
}

// On the run's strand, so that the child is touched from one place at a time.
template <class F>
void on_run(const std::shared_ptr<RunControl>& control, F f) {
  if (!control) return;
  asio::dispatch(control->strand, [control, f = std::move(f)] { f(*control); });
}

void carry_out(const AppContext& ctx, const std::string& service_id, const std::shared_ptr<RunControl>& control,
               const std::vector<Effect>& effects) {
  for (const Effect& effect : effects) {
    if (const auto* launched = std::get_if<effect::Launch>(&effect)) {
      // Started away from the caller: a restart's timer, or the step that readied a dependency, is no
      // place to spawn from.
      asio::post(ctx.executor, [ctx, service_id, next = *launched] {
        if (auto failed = launch(ctx, service_id, next); !failed)
          std::fprintf(stderr, "corvel: starting service %s failed: %s\n", service_id.c_str(), failed.error().c_str());
      });
    } else if (std::holds_alternative<effect::Watch>(effect)) {
      if (!control) continue;
      asio::co_spawn(control->strand, watch_run(ctx, service_id, control),
                     ReportFailure("watching service " + service_id, [ctx, service_id, control](const std::string&) {
                       end_run_unwatched(ctx, service_id, control, true);
                     }));
    } else if (const auto* signal = std::get_if<effect::Signal>(&effect)) {
      on_run(control, [number = signal->signal](RunControl& run) {
        if (!run.finished) signal_run_session(*run.child, run.session, number);
      });
    } else if (const auto* armed = std::get_if<effect::Arm>(&effect)) {
      arm(ctx, service_id, *armed);
    } else if (const auto* end = std::get_if<effect::AwaitEnd>(&effect)) {
      on_run(control, [whole = end->whole_session](RunControl& run) {
        run.await_end = true;
        run.whole_session |= whole;
        run.wake.cancel();
      });
    } else if (std::holds_alternative<effect::Abandon>(effect)) {
      on_run(control, [](RunControl& run) { run.abandoned = true; });
    }
    // Discard needs nothing here: the process goes with the last owner of its run.
  }
}

// Lets a child go when the pool ends under its watcher (the program ends): the core does
// nothing to children at exit.
class WatcherScope {
 public:
  explicit WatcherScope(RunControl& control) : control_(control) {}
  ~WatcherScope() {
    if (!control_.finished) control_.child->leave_running();
  }

 private:
  RunControl& control_;
};

// Reports the run's process ending by itself, then, once asked, the end of what the run holds:
// its session's other processes (when asked for) and its output.
asio::awaitable<void> watch_run(AppContext ctx, std::string service_id, std::shared_ptr<RunControl> control) {
  WatcherScope scope(*control);
  const Expected<int> status = co_await control->child->wait();
  const bool still_current = advance_service(
      ctx, service_id,
      event::Exited{control->run, status ? std::optional<int>(*status) : std::nullopt, restart_policy_of(ctx, service_id)},
      control->run);
  // The run was ended without its watcher (the watcher was given up for failed).
  if (!still_current) {
    control->finished = true;
    if (ctx.session_watch) ctx.session_watch->ended(control->session);
    co_return;
  }
  while (!control->await_end) (void)co_await control->wake.async_wait(asio::as_tuple(asio::use_awaitable));
  // A stop may come while only the output is awaited: then the whole session is waited for too.
  bool session_waited = false;
  for (;;) {
    if (control->whole_session && !session_waited) {
      co_await session_emptied(control->session, [raw = control.get()] { return raw->abandoned; });
      session_waited = true;
    }
    co_await output_drained(control->open_streams);
    if (!control->whole_session || session_waited) break;
  }
  control->finished = true;
  if (ctx.session_watch) ctx.session_watch->ended(control->session);
  advance_service(ctx, service_id, event::SessionEnded{control->run});
}

// One read of the store for a start: the service, and who holds its port if it is taken.
Expected<Service> service_to_start(const AppContext& ctx, const std::string& service_id, bool ignore_busy_port) {
  auto projects = read_db(*ctx.store);
  if (!projects) return fail(projects.error());
  auto service = find_service(*projects, service_id);
  if (!service) return service;
  // A dev server whose port is taken fails in its own words, or worse, takes the next port
  // and leaves the user at the wrong address: say who holds it before anything starts.
  if (!ignore_busy_port)
    if (auto free = check_port_free(ctx, *service, *projects); !free) return fail(free.error());
  return service;
}

Expected<uint32_t> launch(const AppContext& ctx, const std::string& service_id, const effect::Launch& launch) {
  const auto refused = [&](std::string error) -> Expected<uint32_t> {
    if (ctx.log_files) ctx.log_files->begin_run(service_id);
    keep_run_line(ctx, service_id, "run not started: " + error);
    advance_service(ctx, service_id, event::StartFailed{launch.run, error});
    return fail(std::move(error));
  };
  auto service = service_to_start(ctx, service_id, launch.ignore_busy_port);
  if (!service) return refused(service.error());

  std::string child_path;
  SpawnRequest request;
  request.program = "sh";
  request.args = {"-c", service->command};
  request.cwd = service->cwd;
  auto environment = child_environment(*ctx.children, *service, child_path);
  if (!environment) return refused(environment.error());
  request.environment = std::move(environment).value();
  request.search_path = child_path;
  request.new_session = true;
  request.null_stdin = true;
  const auto started = Clock::now();
  auto spawned = spawn_child(request, ctx.executor);
  if (!spawned) return refused("failed to spawn `" + service->command + "`: " + spawned.error());
  const pid_t pid = spawned.value()->pid();
  if (pid <= 0) return refused("child has no pid (already exited?)");
  // At once: a program killed a moment from now must still leave nothing of this run behind.
  if (ctx.session_watch) ctx.session_watch->started(pid);
  auto control = std::make_shared<RunControl>(std::move(spawned).value(), launch.run, ctx.executor);
  UniqueFd out = control->child->take_stdout();
  UniqueFd errors = control->child->take_stderr();

  // Registered and said under one lock: nothing about the run (a usage sample, say) can come
  // before its "running". A run nobody wants any more (stopped, or the program is ending) is
  // dropped here with its control, which kills the child.
  std::optional<Change> change;
  bool registered = false;
  if (!ctx.state->services.with([&](auto& entries) {
        change = change_state(ctx, entries, service_id, event::Started{launch.run, static_cast<uint32_t>(pid), time_stamp_now()});
        auto it = entries.find(service_id);
        const RunFacts* run = it == entries.end() ? nullptr : current_run(it->second.phase);
        if (!run || run->run != launch.run) return;
        ServiceEntry& entry = it->second;
        entry.control = control;
        entry.usage = RunUsage{};
        entry.usage.due = started + kFirstUsageAfter;
        entry.usage.since = started;
        entry.ports_due = next_ports_look(*run, started);
        registered = true;
      }))
    return fail(kPoisonedLock);
  if (!registered) {
    // Its whole group goes, not only the shell: what the shell started may hold a port.
    ::killpg(pid, SIGKILL);
    if (ctx.session_watch) ctx.session_watch->ended(pid);
    return fail("the start of service " + service_id + " was cancelled");
  }

  // Before the drains begin: the run's lines follow its start in the file.
  if (ctx.log_files) ctx.log_files->begin_run(service_id);
  keep_run_line(ctx, service_id, "run started: " + service->command);

  LineHook on_lines;
  const auto& ready_when = service->ready_when;
  if (ready_when && ready_when->kind == ReadyCheck::Kind::LogLine && ready_when->pattern)
    on_lines = log_line_check(ctx, service_id, launch.run, *ready_when->pattern);
  spawn_drain(ctx, std::move(out), service_id, "stdout", control->open_streams, on_lines);
  spawn_drain(ctx, std::move(errors), service_id, "stderr", control->open_streams, on_lines);
  if (ready_when && ready_when->kind == ReadyCheck::Kind::Http && service->port)
    spawn_http_check(ctx, service_id, launch.run, *service->port, ready_when->path.value_or("/"));
  // The run's own control: the step's is the one from before it was registered.
  carry_out(ctx, service_id, control, change->step.effects);
  carry_out_consequences(ctx, change->others);
  ensure_usage_sampler(ctx);
  ensure_port_watcher(ctx);
  return static_cast<uint32_t>(pid);
}

}  // namespace

Expected<Service> find_service(const std::vector<Project>& projects, const std::string& service_id) {
  for (const auto& project : projects)
    for (const auto& service : project.services)
      if (service.id == service_id) return service;
  return fail("service " + service_id + " not found");
}

Expected<Service> find_service(const ProjectStore& store, const std::string& service_id) {
  auto projects = read_db(store);
  if (!projects) return fail(projects.error());
  return find_service(*projects, service_id);
}

namespace {

const Service* service_in(const Project& project, const std::string& service_id) {
  for (const auto& service : project.services)
    if (service.id == service_id) return &service;
  return nullptr;
}

bool lists(const std::optional<std::vector<std::string>>& ids, const std::string& id) {
  return ids && std::find(ids->begin(), ids->end(), id) != ids->end();
}

Readiness readiness_of(const Project& project, const Service& service) {
  Readiness readiness;
  const bool depended_on = std::any_of(project.services.begin(), project.services.end(),
                                       [&](const Service& other) { return lists(other.depends_on, service.id); });
  readiness.said = service.ready_when || (service.depends_on && !service.depends_on->empty()) || depended_on;
  if (service.ready_when) {
    readiness.kind = service.ready_when->kind;
    if (readiness.kind == ReadyCheck::Kind::Listening)
      readiness.port = service.ready_when->port ? service.ready_when->port : service.port;
  } else if (service.port) {
    readiness.kind = ReadyCheck::Kind::Listening;
    readiness.port = service.port;
  }
  return readiness;
}

ServicePhase phase_of(const ServiceEntries& entries, const std::string& service_id) {
  auto it = entries.find(service_id);
  return it == entries.end() ? ServicePhase{phase::Idle{}} : it->second.phase;
}

// Neither under way nor ready: a dependency that a start has to start.
bool wants_start(AppState& state, const std::string& service_id) {
  bool wanted = false;
  (void)state.services.with([&](auto& entries) {
    const ServicePhase phase = phase_of(entries, service_id);
    wanted = !is_active(phase) && !is_ready(phase);
  });
  return wanted;
}

bool is_active_service(AppState& state, const std::string& service_id) {
  bool active = false;
  (void)state.services.with([&](auto& entries) { active = is_active(phase_of(entries, service_id)); });
  return active;
}

// `projects` is the store as read once for the whole start. `starting` holds the services whose
// starts are under way further up, so that a circle in a store edited by hand ends instead of
// going round.
Expected<std::optional<uint32_t>> start_in_order(const AppContext& ctx, const std::vector<Project>& projects,
                                                 const std::string& service_id, StartOptions options,
                                                 std::unordered_set<std::string>& starting) {
  const Project* project = nullptr;
  const Service* service = nullptr;
  for (const auto& candidate : projects)
    if ((service = service_in(candidate, service_id))) {
      project = &candidate;
      break;
    }
  if (!service) return fail("service " + service_id + " not found");

  starting.insert(service_id);
  std::vector<Dependency> dependencies;
  std::unordered_map<std::string, std::string> refusals;
  if (!options.without_dependencies && service->depends_on)
    for (const auto& id : *service->depends_on) {
      const Service* dependency = service_in(*project, id);
      if (!dependency || starting.contains(id)) continue;
      dependencies.push_back(Dependency{id, dependency->name});
      if (!wants_start(*ctx.state, id)) continue;
      // Each under its own rules: its own port check, its own dependencies, its own restarts.
      auto started = start_in_order(ctx, projects, id, StartOptions{}, starting);
      if (!started && !is_active_service(*ctx.state, id)) refusals.emplace(id, started.error());
    }
  starting.erase(service_id);

  // Which dependencies are not ready is decided under the lock the start is asked under, so
  // that none can become ready unseen in between.
  event::StartAsked ask{options.ignore_busy_port, readiness_of(*project, *service), {}, std::nullopt};
  std::optional<Change> change;
  if (!ctx.state->services.with([&](auto& entries) {
        for (const auto& dependency : dependencies) {
          const ServicePhase phase = phase_of(entries, dependency.id);
          if (is_ready(phase)) continue;
          if (is_active(phase)) {
            ask.waiting_for.push_back(dependency);
            continue;
          }
          auto refusal = refusals.find(dependency.id);
          const Unready why = refusal != refusals.end() ? Unready{Unready::How::Refused, 0, refusal->second} : unready_of(phase);
          ask.blocked = event::Blocking{dependency.id, unready_reason(dependency.name, why)};
          ask.waiting_for.clear();
          break;
        }
        change = change_state(ctx, entries, service_id, ask);
      }))
    return fail(kPoisonedLock);
  // The service is held as starting under the lock, so an overlapping start of the same
  // service is refused before anything is spawned.
  if (change->step.refused) return fail("service " + service_id + " is already running");
  carry_out_consequences(ctx, change->others);
  for (const Effect& effect : change->step.effects)
    if (const auto* launched = std::get_if<effect::Launch>(&effect)) {
      auto pid = launch(ctx, service_id, *launched);
      if (!pid) return fail(pid.error());
      return std::optional<uint32_t>(*pid);
    }
  // Waiting for its dependencies, or blocked by one of them.
  return std::optional<uint32_t>{};
}

// Whether `from` depends on `on`, directly or through others of the project.
bool depends_on(const std::unordered_map<std::string, std::vector<std::string>>& dependencies, const std::string& from,
                const std::string& on) {
  std::vector<std::string> pending{from};
  std::unordered_set<std::string> seen{from};
  while (!pending.empty()) {
    const std::string next = std::move(pending.back());
    pending.pop_back();
    auto it = dependencies.find(next);
    if (it == dependencies.end()) continue;
    for (const auto& dependency : it->second) {
      if (dependency == on) return true;
      if (seen.insert(dependency).second) pending.push_back(dependency);
    }
  }
  return false;
}

}  // namespace

Expected<std::optional<uint32_t>> start_with_dependencies(const AppContext& ctx, const std::string& service_id,
                                                          StartOptions options) {
  auto projects = read_db(*ctx.store);
  if (!projects) return fail(projects.error());
  std::unordered_set<std::string> starting;
  return start_in_order(ctx, *projects, service_id, options, starting);
}

Expected<uint32_t> start_service(const AppContext& ctx, const std::string& service_id, bool ignore_busy_port) {
  auto pid = start_with_dependencies(ctx, service_id, StartOptions{ignore_busy_port, true});
  if (!pid) return fail(pid.error());
  if (!*pid) return fail("service " + service_id + " did not start");
  return **pid;
}

asio::awaitable<Status> stop_project(AppContext ctx, std::string project_id) {
  auto projects = read_db(*ctx.store);
  if (!projects) co_return fail(projects.error());
  auto project = std::find_if(projects->begin(), projects->end(), [&](const Project& p) { return p.id == project_id; });
  if (project == projects->end()) co_return fail("project " + project_id + " not found");
  std::unordered_map<std::string, std::vector<std::string>> dependencies;
  for (const auto& service : project->services)
    if (service.depends_on) dependencies.emplace(service.id, *service.depends_on);

  asio::steady_timer tick(ctx.executor);
  for (;;) {
    std::vector<std::string> active;
    std::unordered_set<std::string> stopping;
    if (!ctx.state->services.with([&](auto& entries) {
          for (const auto& service : project->services) {
            const ServicePhase phase = phase_of(entries, service.id);
            if (!is_active(phase)) continue;
            active.push_back(service.id);
            if (stop_under_way(phase)) stopping.insert(service.id);
          }
        }))
      co_return fail(kPoisonedLock);
    if (active.empty()) break;
    // Dependents first: what a service depends on keeps running until they have ended.
    for (const auto& id : active) {
      if (stopping.contains(id)) continue;
      const bool needed = std::any_of(active.begin(), active.end(),
                                      [&](const std::string& other) { return other != id && depends_on(dependencies, other, id); });
      if (!needed) (void)stop_service(ctx, id);
    }
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(asio::use_awaitable);
  }
  co_return done();
}

Status stop_service(const AppContext& ctx, const std::string& service_id) {
  auto change = change_state(ctx, service_id, event::StopAsked{});
  if (!change) return fail(kPoisonedLock);
  carry_out(ctx, service_id, *change);
  return done();
}

void tell_service(const AppContext& ctx, const std::string& service_id, const ServiceEvent& event) {
  (void)advance_service(ctx, service_id, event);
}

void carry_out_consequences(const AppContext& ctx, const std::vector<Consequence>& consequences) {
  for (const auto& consequence : consequences)
    carry_out(ctx, consequence.service_id, consequence.control, consequence.effects);
}

void forget_removed_services(const AppContext& ctx) {
  auto projects = read_db(*ctx.store);
  if (!projects) return;
  std::unordered_set<std::string> stored;
  for (const auto& project : *projects)
    for (const auto& service : project.services) stored.insert(service.id);
  (void)ctx.state->services.with([&](auto& entries) {
    std::vector<std::string> gone;
    for (const auto& [id, entry] : entries)
      if (!stored.contains(id)) gone.push_back(id);
    // No effects: a removed service only ends what waits, which arms, signals and starts nothing.
    for (const auto& id : gone) (void)change_state(ctx, entries, id, event::ServiceRemoved{});
  });
}

void end_unwatched(const AppContext& ctx, const std::string& service_id) {
  std::shared_ptr<RunControl> control;
  (void)ctx.state->services.with([&](auto& entries) {
    if (auto it = entries.find(service_id); it != entries.end()) control = it->second.control;
  });
  if (control) end_run_unwatched(ctx, service_id, control, false);
}

namespace {

void end_run_unwatched(const AppContext& ctx, const std::string& service_id, const std::shared_ptr<RunControl>& control,
                       bool watcher_gone) {
  if (auto change = change_state(ctx, service_id, event::WatchFailed{control->run})) carry_out(ctx, service_id, *change);
  on_run(control, [ctx, watcher_gone, control](RunControl& run) {
    run.finished = true;
    // Nobody else will reap it now.
    if (watcher_gone)
      asio::co_spawn(run.strand, [control]() -> asio::awaitable<void> { (void)co_await control->child->wait(); },
                     asio::detached);
  });
}

}  // namespace

namespace {

asio::awaitable<void> stop_all_then(AppContext ctx, std::chrono::milliseconds limit, std::function<void()> done) {
  const auto deadline = Clock::now() + limit;
  asio::steady_timer tick(ctx.executor);
  for (;;) {
    std::vector<std::string> active;
    (void)ctx.state->services.with([&](auto& entries) {
      for (const auto& [id, entry] : entries)
        if (is_active(entry.phase) && !stop_under_way(entry.phase)) active.push_back(id);
    });
    // Also the services whose start came after the others were asked to stop.
    for (const auto& id : active) (void)stop_service(ctx, id);
    if (none_active(*ctx.state) || Clock::now() >= deadline) break;
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(asio::use_awaitable);
  }
  done();
}

}  // namespace

size_t stop_all_services(const AppContext& ctx, std::chrono::milliseconds limit, std::function<void()> done) {
  size_t running = 0;
  (void)ctx.state->services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries) running += current_run(entry.phase) != nullptr;
  });
  asio::co_spawn(ctx.executor, stop_all_then(ctx, limit, std::move(done)), ReportFailure("stopping every service"));
  return running;
}

void begin_ending(AppState& state) {
  // Under the lock a restart registers under, so none is half-way through when it is set.
  (void)state.services.with([&](auto&) { state.ending.store(true); });
}

void finish_stops(AppState& state, std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  while (any_stop_under_way(state) && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void leave_services_running(AppState& state) {
  (void)state.services.with([&](auto& entries) {
    for (auto& [id, entry] : entries)
      if (entry.control) {
        entry.control->child->leave_running();
        entry.control->finished = true;
        // Its timer and pidfd belong to the pool, which goes before the state does.
        entry.control.reset();
      }
  });
}

}  // namespace corvel
