#include "state/service_machine.hpp"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <type_traits>

#include "support/signal_name.hpp"
#include "support/time_stamp.hpp"

namespace corvel {
namespace {

template <class... Ts>
struct Overloaded : Ts... {
  using Ts::operator()...;
};

ServiceState state_of(std::string_view id, ServiceStatus status) {
  return ServiceState{.service_id = std::string(id), .status = status};
}

// What a run says while it runs or is being stopped: its process and the row it is in, and while
// it runs, its ports and whether it is ready.
ServiceState run_state(std::string_view id, ServiceStatus status, const RunFacts& run, bool live) {
  ServiceState state = state_of(id, status);
  state.pid = run.pid;
  state.started_at = run.started_at;
  if (run.restarts > 0) state.restarts = run.restarts;
  if (!live) return state;
  state.ports = run.ports;
  if (run.readiness.said) state.ready_at = run.ready_at;
  // Said for every service: a port that closed after it listened is worth knowing anywhere.
  state.unready_since = run.unready_since;
  return state;
}

// Marks the run ready or not; answers whether that changed anything.
bool mark_ready(RunFacts& run, bool ready, const StepContext& ctx) {
  if (ready == run.ready_at.has_value()) return false;
  if (ready) {
    run.ready_at = time_stamp_at(ctx.wall);
    run.unready_since.reset();
  } else {
    run.ready_at.reset();
    run.unready_since = time_stamp_at(ctx.wall);
  }
  return true;
}

ServiceState waiting_state(std::string_view id, const std::vector<Dependency>& waiting_for) {
  ServiceState state = state_of(id, ServiceStatus::Waiting);
  state.waiting_for.emplace();
  for (const auto& dependency : waiting_for) state.waiting_for->push_back(dependency.id);
  return state;
}

ServiceState blocked_state(std::string_view id, std::optional<std::string> by, std::string reason) {
  ServiceState state = state_of(id, ServiceStatus::Blocked);
  state.blocked_by = std::move(by);
  state.reason = std::move(reason);
  return state;
}

// A crash as it stands once nobody will restart it.
ServiceState standing(ServiceState crashed) {
  crashed.restart_at.reset();
  if (!crashed.gave_up) crashed.restart_limit.reset();
  return crashed;
}

// The effects that end a run's whole session: SIGTERM now, SIGKILL when the grace is over.
std::vector<Effect> end_session(const RunFacts& run, const StepContext& ctx) {
  return {effect::Signal{run.run, SIGTERM}, effect::Arm{run.run, RunTimer::Grace, ctx.now + ctx.grace},
          effect::AwaitEnd{run.run, true}};
}

// A crash that restarts: parked until its delay has passed.
Step park(ServiceState crashed, uint32_t restarts, bool ignore_busy_port, const Readiness& readiness,
          std::chrono::milliseconds delay, const StepContext& ctx) {
  crashed.restart_at = time_stamp_at(ctx.wall + delay);
  crashed.restarts = restarts;
  crashed.restart_limit = ctx.schedule.limit;
  phase::WaitingToRestart waiting{ctx.fresh_run, crashed, restarts, ignore_busy_port, readiness};
  return Step{waiting, crashed, {effect::Arm{ctx.fresh_run, RunTimer::Restart, ctx.now + delay}}};
}

// A row of crashes that used up its restarts.
ServiceState given_up(ServiceState crashed, uint32_t restarts, const StepContext& ctx) {
  crashed.restarts = restarts;
  crashed.restart_limit = ctx.schedule.limit;
  crashed.gave_up = true;
  return crashed;
}

Step stay(const ServicePhase& phase) { return Step{phase, std::nullopt, {}}; }

// A start asked while the service already has one under way.
Step refuse(const ServicePhase& phase) {
  Step step = stay(phase);
  step.refused = true;
  return step;
}

Step end_with(ServiceState final_state) {
  ServiceState said = final_state;
  return Step{phase::Ended{std::move(final_state)}, std::move(said), {}};
}

Step start(std::optional<ServiceState> before, bool says_before, bool ignore_busy_port, const Readiness& readiness,
           const StepContext& ctx, bool after_wait = false) {
  phase::Starting starting{ctx.fresh_run, 0, ignore_busy_port, false, std::move(before), says_before, readiness, after_wait};
  return Step{starting, std::nullopt, {effect::Launch{ctx.fresh_run, 0, ignore_busy_port}}};
}

// A start asked: at once, or once the dependencies it waits for are ready, or not at all when
// one of them already ended without being ready.
Step begin(std::optional<ServiceState> before, bool says_before, const event::StartAsked& ask, const StepContext& ctx) {
  if (ask.blocked) return end_with(blocked_state(ctx.service_id, ask.blocked->by, ask.blocked->reason));
  if (ask.waiting_for.empty()) return start(std::move(before), says_before, ask.ignore_busy_port, ask.readiness, ctx);
  phase::WaitingForDependencies waiting{ask.waiting_for, std::move(before), ask.ignore_busy_port, ask.readiness};
  return Step{waiting, waiting_state(ctx.service_id, ask.waiting_for), {}};
}

Step stop(const RunFacts& run, std::optional<ServiceState> ended_first, const StepContext& ctx,
          std::vector<Effect> effects) {
  Step step{phase::Stopping{run, std::move(ended_first), false},
            run_state(ctx.service_id, ServiceStatus::Stopping, run, false), std::move(effects)};
  return step;
}

// The final state of a run that was stopped: how it ended by itself if that came first.
ServiceState stopped_outcome(const phase::Stopping& stopping, const StepContext& ctx) {
  ServiceState final_state = stopping.ended_first ? *stopping.ended_first : state_of(ctx.service_id, ServiceStatus::Stopped);
  if (!final_state.restarts && stopping.run.restarts > 0) final_state.restarts = stopping.run.restarts;
  return final_state;
}

// A run's process ended by itself.
Step exited(const phase::Running& running, const event::Exited& ev, const StepContext& ctx) {
  const RunFacts& run = running.run;
  ServiceState outcome = ended_by_itself(ctx.service_id, ev.wait_status);
  // A one-off task is ready once it has finished successfully, and stays so.
  if (run.readiness.kind == ReadyCheck::Kind::Completed && outcome.status == ServiceStatus::Stopped &&
      outcome.exit_code == 0)
    outcome.ready_at = time_stamp_at(ctx.wall);
  const bool restarts = outcome.status == ServiceStatus::Crashed && is_restartable_crash(outcome) && !ctx.ending &&
                        ev.policy == RestartPolicy::OnCrash;
  if (restarts) {
    RestartRow row(ctx.schedule, run.restarts);
    if (const auto delay = row.after_crash(run.started, ctx.now)) {
      outcome.restarts = row.restarts();
      // What the crashed run left running would hold its port or write into the next run's log.
      return Step{phase::Ending{run, outcome, *delay, false}, std::nullopt, end_session(run, ctx)};
    }
    outcome = given_up(outcome, row.restarts(), ctx);
  } else if (run.restarts > 0) {
    outcome.restarts = run.restarts;
  }
  return Step{phase::Ending{run, outcome, std::nullopt, false}, std::nullopt, {effect::AwaitEnd{run.run, false}}};
}

bool same_run(const RunFacts& run, uint64_t number) { return run.run == number; }

// The grace of a stop (or of ending a crashed run's leftovers) is over.
template <class Phase>
Step grace_over(Phase phase_now, const StepContext& ctx) {
  if (phase_now.killed) return stay(phase_now);
  phase_now.killed = true;
  const uint64_t run = phase_now.run.run;
  return Step{phase_now, std::nullopt,
              {effect::Signal{run, SIGKILL}, effect::Arm{run, RunTimer::GiveUp, ctx.now + ctx.grace}}};
}

Step from_idle_or_ended(const ServicePhase& now, const ServiceEvent& ev, const StepContext& ctx) {
  const auto* ended = std::get_if<phase::Ended>(&now);
  if (const auto* ask = std::get_if<event::StartAsked>(&ev))
    return begin(ended ? std::optional(ended->final_state) : std::nullopt, false, *ask, ctx);
  if (std::holds_alternative<event::ServiceRemoved>(ev)) return Step{phase::Idle{}, std::nullopt, {}};
  // A process started for a run this service no longer has.
  if (const auto* started = std::get_if<event::Started>(&ev)) return Step{now, std::nullopt, {effect::Discard{started->run}}};
  return stay(now);
}

Step from_starting(const phase::Starting& starting, const ServiceEvent& ev, const StepContext& ctx) {
  return std::visit(
      Overloaded{
          [&](const event::StartAsked&) { return refuse(starting); },
          [&](const event::ServiceRemoved&) {
            // Whatever it starts is not wanted: it is stopped as soon as it runs.
            phase::Starting next = starting;
            next.stop_asked = true;
            return Step{next, std::nullopt, {}};
          },
          [&](const event::StopAsked&) {
            if (starting.stop_asked) return stay(starting);
            phase::Starting next = starting;
            next.stop_asked = true;
            return Step{next, state_of(ctx.service_id, ServiceStatus::Stopping), {}};
          },
          [&](const event::Started& started) {
            if (started.run != starting.run) return Step{starting, std::nullopt, {effect::Discard{started.run}}};
            RunFacts run{starting.run, started.pid, started.started_at, ctx.now, starting.restarts, starting.ignore_busy_port, {},
                         starting.readiness};
            if (run.readiness.kind == ReadyCheck::Kind::Started) run.ready_at = started.started_at;
            if (starting.stop_asked) {
              std::vector<Effect> effects{effect::Watch{run.run}};
              for (auto& e : end_session(run, ctx)) effects.push_back(e);
              return stop(run, std::nullopt, ctx, std::move(effects));
            }
            // A restart that comes up as the program ends is not wanted by anybody.
            if (ctx.ending && starting.restarts > 0) {
              ServicePhase back = starting.before ? ServicePhase{phase::Ended{standing(*starting.before)}} : phase::Idle{};
              return Step{back, std::nullopt, {effect::Discard{run.run}}};
            }
            std::vector<Effect> effects{effect::Watch{run.run}};
            if (run.restarts > 0) effects.push_back(effect::Arm{run.run, RunTimer::Stable, ctx.now + ctx.schedule.stable_after});
            ServiceState said = run_state(ctx.service_id, ServiceStatus::Running, run, true);
            return Step{phase::Running{std::move(run)}, std::move(said), std::move(effects)};
          },
          [&](const event::StartFailed& failed) {
            if (failed.run != starting.run) return stay(starting);
            if (starting.stop_asked) return end_with(state_of(ctx.service_id, ServiceStatus::Stopped));
            // "waiting" was said: the refusal is what keeps it from running now.
            if (starting.after_wait) return end_with(blocked_state(ctx.service_id, std::nullopt, failed.reason));
            if (starting.restarts > 0) {
              // A restart that cannot start is one more crash.
              const uint32_t made = starting.restarts;
              RestartRow row(ctx.schedule, made);
              ServiceState crashed = state_of(ctx.service_id, ServiceStatus::Crashed);
              if (ctx.ending) return end_with(crashed);
              if (const auto delay = row.after_crash(ctx.now, ctx.now))
                return park(crashed, row.restarts(), starting.ignore_busy_port, starting.readiness, *delay, ctx);
              return end_with(given_up(crashed, row.restarts(), ctx));
            }
            if (!starting.before) return Step{phase::Idle{}, std::nullopt, {}};
            ServiceState before = standing(*starting.before);
            if (starting.says_before_on_failure) return end_with(before);
            return Step{phase::Ended{before}, std::nullopt, {}};
          },
          [&](const auto&) { return stay(starting); },
      },
      ev);
}

// What every phase with a process answers alike: a start is refused, a process started for
// another run is not wanted, and a run whose watcher failed ends as crashed with its session
// killed.
template <class Phase>
std::optional<Step> any_run(const Phase& now, const ServiceEvent& ev, const StepContext& ctx) {
  if (std::holds_alternative<event::StartAsked>(ev)) return refuse(now);
  if (const auto* started = std::get_if<event::Started>(&ev)) return Step{now, std::nullopt, {effect::Discard{started->run}}};
  if (const auto* failed = std::get_if<event::WatchFailed>(&ev)) {
    if (!same_run(now.run, failed->run)) return stay(now);
    Step step = end_with(state_of(ctx.service_id, ServiceStatus::Crashed));
    step.effects.push_back(effect::Signal{now.run.run, SIGKILL});
    return step;
  }
  return std::nullopt;
}

// The timers of a session being ended: SIGKILL once the grace is over, and after as long again
// only the process itself is waited for.
template <class Phase>
std::optional<Step> ending_timers(const Phase& now, const ServiceEvent& ev, const StepContext& ctx) {
  const auto* due = std::get_if<event::TimerDue>(&ev);
  if (!due) return std::nullopt;
  if (!same_run(now.run, due->run)) return stay(now);
  if (due->timer == RunTimer::Grace) return grace_over(now, ctx);
  if (due->timer == RunTimer::GiveUp) return Step{now, std::nullopt, {effect::Abandon{now.run.run}}};
  return stay(now);
}

Step from_running(const phase::Running& running, const ServiceEvent& ev, const StepContext& ctx) {
  if (auto common = any_run(running, ev, ctx)) return std::move(*common);
  const RunFacts& run = running.run;
  return std::visit(
      Overloaded{
          [&](const event::StopAsked&) { return stop(run, std::nullopt, ctx, end_session(run, ctx)); },
          [&](const event::Exited& ev) { return same_run(run, ev.run) ? exited(running, ev, ctx) : stay(running); },
          [&](const event::TimerDue& due) {
            if (!same_run(run, due.run) || due.timer != RunTimer::Stable || run.restarts == 0) return stay(running);
            // The run stayed up: its row of crashes is over.
            phase::Running next = running;
            next.run.restarts = 0;
            ServiceState said = run_state(ctx.service_id, ServiceStatus::Running, next.run, true);
            return Step{next, std::move(said), {}};
          },
          [&](const event::PortsSeen& seen) {
            if (!same_run(run, seen.run)) return stay(running);
            phase::Running next = running;
            next.run.ports = seen.ports;
            if (run.readiness.kind == ReadyCheck::Kind::Listening && run.readiness.port) {
              const auto& ports = seen.ports ? *seen.ports : std::vector<uint16_t>{};
              mark_ready(next.run, std::find(ports.begin(), ports.end(), *run.readiness.port) != ports.end(), ctx);
            }
            if (next == running) return stay(running);
            ServiceState said = run_state(ctx.service_id, ServiceStatus::Running, next.run, true);
            return Step{next, std::move(said), {}};
          },
          [&](const event::ReadinessSeen& seen) {
            phase::Running next = running;
            if (!same_run(run, seen.run) || !mark_ready(next.run, seen.ready, ctx)) return stay(running);
            ServiceState said = run_state(ctx.service_id, ServiceStatus::Running, next.run, true);
            return Step{next, std::move(said), {}};
          },
          [&](const auto&) { return stay(running); },
      },
      ev);
}

Step from_ending(const phase::Ending& ending, const ServiceEvent& ev, const StepContext& ctx) {
  if (auto common = any_run(ending, ev, ctx)) return std::move(*common);
  if (auto timed = ending_timers(ending, ev, ctx)) return std::move(*timed);
  const RunFacts& run = ending.run;
  if (std::holds_alternative<event::StopAsked>(ev)) {
    // The process ended by itself first: its outcome stands, but it restarts no more. Ending
    // the leftovers is under way when the crash restarts; otherwise it begins now.
    std::vector<Effect> effects;
    if (!ending.restart_after) effects = end_session(run, ctx);
    Step step = stop(run, ending.outcome, ctx, std::move(effects));
    std::get<phase::Stopping>(step.next).killed = ending.killed;
    return step;
  }
  if (std::holds_alternative<event::ServiceRemoved>(ev) && ending.restart_after) {
    // Gone from the store: the crash stands, and nothing comes back.
    phase::Ending next = ending;
    next.restart_after.reset();
    return Step{next, std::nullopt, {}};
  }
  const auto* ended = std::get_if<event::SessionEnded>(&ev);
  if (!ended || !same_run(run, ended->run)) return stay(ending);
  if (ending.restart_after && !ctx.ending)
    return park(ending.outcome, ending.outcome.restarts.value_or(0), run.ignore_busy_port, run.readiness,
                *ending.restart_after, ctx);
  Step step = end_with(ending.outcome);
  std::get<phase::Ended>(step.next).one_off = run.readiness.kind == ReadyCheck::Kind::Completed;
  return step;
}

Step from_stopping(const phase::Stopping& stopping, const ServiceEvent& ev, const StepContext& ctx) {
  if (auto common = any_run(stopping, ev, ctx)) return std::move(*common);
  if (auto timed = ending_timers(stopping, ev, ctx)) return std::move(*timed);
  const auto* ended = std::get_if<event::SessionEnded>(&ev);
  if (ended && same_run(stopping.run, ended->run)) return end_with(stopped_outcome(stopping, ctx));
  return stay(stopping);
}

Step from_waiting(const phase::WaitingToRestart& waiting, const ServiceEvent& ev, const StepContext& ctx) {
  return std::visit(
      Overloaded{
          [&](const event::StartAsked& ask) {
            // A start now takes the restart's place: a new row, no restarts.
            return begin(standing(waiting.crashed), true, ask, ctx);
          },
          [&](const event::StopAsked&) { return end_with(state_of(ctx.service_id, ServiceStatus::Stopped)); },
          [&](const event::ServiceRemoved&) { return end_with(state_of(ctx.service_id, ServiceStatus::Stopped)); },
          [&](const event::TimerDue& due) {
            if (due.run != waiting.run || due.timer != RunTimer::Restart) return stay(waiting);
            // On the way out nothing starts again, and nobody is left to tell.
            if (ctx.ending) return stay(waiting);
            // Turned off or deleted while it waited: the crash stands.
            if (due.policy != RestartPolicy::OnCrash) return end_with(standing(waiting.crashed));
            const uint32_t restarts = waiting.restarts + 1;
            phase::Starting starting{ctx.fresh_run, restarts, waiting.ignore_busy_port, false, standing(waiting.crashed), false,
                                     waiting.readiness};
            return Step{starting, std::nullopt, {effect::Launch{ctx.fresh_run, restarts, waiting.ignore_busy_port}}};
          },
          [&](const event::Started& started) { return Step{waiting, std::nullopt, {effect::Discard{started.run}}}; },
          [&](const auto&) { return stay(waiting); },
      },
      ev);
}

Step from_waiting_for_dependencies(const phase::WaitingForDependencies& waiting, const ServiceEvent& ev,
                                   const StepContext& ctx) {
  return std::visit(
      Overloaded{
          [&](const event::StartAsked& ask) {
            // Only a start that waits for nothing more (one told to skip its dependencies) changes it.
            if (ask.blocked || !ask.waiting_for.empty()) return refuse(waiting);
            return start(waiting.before, false, ask.ignore_busy_port, ask.readiness, ctx, true);
          },
          [&](const event::StopAsked&) { return end_with(state_of(ctx.service_id, ServiceStatus::Stopped)); },
          [&](const event::ServiceRemoved&) { return end_with(state_of(ctx.service_id, ServiceStatus::Stopped)); },
          [&](const event::DependencyReady& ready) {
            phase::WaitingForDependencies next = waiting;
            std::erase_if(next.waiting_for, [&](const Dependency& d) { return d.id == ready.id; });
            if (next.waiting_for.size() == waiting.waiting_for.size()) return stay(waiting);
            if (next.waiting_for.empty())
              return start(waiting.before, false, waiting.ignore_busy_port, waiting.readiness, ctx, true);
            return Step{next, waiting_state(ctx.service_id, next.waiting_for), {}};
          },
          [&](const event::DependencyEnded& ended) {
            auto it = std::find_if(waiting.waiting_for.begin(), waiting.waiting_for.end(),
                                   [&](const Dependency& d) { return d.id == ended.id; });
            if (it == waiting.waiting_for.end()) return stay(waiting);
            return end_with(blocked_state(ctx.service_id, it->id, unready_reason(it->name, ended.why)));
          },
          [&](const event::Started& started) { return Step{waiting, std::nullopt, {effect::Discard{started.run}}}; },
          [&](const auto&) { return stay(waiting); },
      },
      ev);
}

// How a service that was active ended without being ready, for those waiting for it.
Unready unready_after(const ServicePhase& after, const ServiceEvent& ev) {
  if (const auto* failed = std::get_if<event::StartFailed>(&ev)) return Unready{Unready::How::Refused, 0, failed->reason};
  return unready_of(after);
}

}  // namespace

std::string unready_reason(std::string_view name, const Unready& why) {
  const std::string who(name);
  switch (why.how) {
    case Unready::How::Crashed: return who + " crashed";
    case Unready::How::Stopped: return who + " was stopped";
    case Unready::How::ExitCode: return who + " exited with code " + std::to_string(why.exit_code);
    case Unready::How::Refused:
    case Unready::How::Blocked: return why.text;
  }
  return who + " was stopped";
}

Unready unready_of(const ServicePhase& phase) {
  const auto* ended = std::get_if<phase::Ended>(&phase);
  if (!ended) return Unready{};
  const ServiceState& final_state = ended->final_state;
  switch (final_state.status) {
    case ServiceStatus::Blocked: return Unready{Unready::How::Blocked, 0, final_state.reason.value_or("")};
    case ServiceStatus::Crashed:
      // A one-off task that failed exited with a code; anything else that ends so crashed.
      if (ended->one_off && final_state.exit_code) return Unready{Unready::How::ExitCode, *final_state.exit_code, {}};
      return Unready{Unready::How::Crashed, 0, {}};
    default:
      // A run that ended by itself has an exit code; one that was stopped has none.
      if (final_state.exit_code) return Unready{Unready::How::ExitCode, *final_state.exit_code, {}};
      return Unready{};
  }
}

ServiceState ended_by_itself(std::string_view service_id, const std::optional<int>& wait_status) {
  ServiceState state = state_of(service_id, ServiceStatus::Crashed);
  if (!wait_status) return state;  // the wait failed: nothing is known of how it ended
  if (WIFEXITED(*wait_status)) {
    state.exit_code = WEXITSTATUS(*wait_status);
    if (*state.exit_code == 0) state.status = ServiceStatus::Stopped;
  } else if (WIFSIGNALED(*wait_status)) {
    state.signal = signal_name(WTERMSIG(*wait_status));
  }
  return state;
}

Step advance(const ServicePhase& phase, const ServiceEvent& ev, const StepContext& ctx) {
  Step step = std::visit(
      Overloaded{
          [&](const phase::Idle&) { return from_idle_or_ended(phase, ev, ctx); },
          [&](const phase::Ended&) { return from_idle_or_ended(phase, ev, ctx); },
          [&](const phase::Starting& p) { return from_starting(p, ev, ctx); },
          [&](const phase::Running& p) { return from_running(p, ev, ctx); },
          [&](const phase::Ending& p) { return from_ending(p, ev, ctx); },
          [&](const phase::Stopping& p) { return from_stopping(p, ev, ctx); },
          [&](const phase::WaitingToRestart& p) { return from_waiting(p, ev, ctx); },
          [&](const phase::WaitingForDependencies& p) { return from_waiting_for_dependencies(p, ev, ctx); },
      },
      phase);
  step.became_ready = !is_ready(phase) && is_ready(step.next);
  if (is_active(phase) && !is_active(step.next) && !is_ready(step.next))
    step.ended_unready = unready_after(step.next, ev);
  return step;
}

bool is_ready(const ServicePhase& phase) {
  if (const RunFacts* run = live_run(phase)) return run->ready_at.has_value();
  const auto* ended = std::get_if<phase::Ended>(&phase);
  return ended && ended->final_state.ready_at.has_value();
}

const RunFacts* live_run(const ServicePhase& phase) {
  const auto* running = std::get_if<phase::Running>(&phase);
  return running ? &running->run : nullptr;
}

const RunFacts* current_run(const ServicePhase& phase) {
  if (const auto* p = std::get_if<phase::Running>(&phase)) return &p->run;
  if (const auto* p = std::get_if<phase::Ending>(&phase)) return &p->run;
  if (const auto* p = std::get_if<phase::Stopping>(&phase)) return &p->run;
  return nullptr;
}

bool stop_under_way(const ServicePhase& phase) {
  if (std::holds_alternative<phase::Stopping>(phase)) return true;
  const auto* starting = std::get_if<phase::Starting>(&phase);
  return starting && starting->stop_asked;
}

bool is_active(const ServicePhase& phase) {
  return !std::holds_alternative<phase::Idle>(phase) && !std::holds_alternative<phase::Ended>(phase);
}

std::optional<ServiceState> running_state(const ServicePhase& phase, const std::optional<ServiceState>& said) {
  // A start under way is not running yet, unless a stop already said so.
  if (!is_active(phase) || !said) return std::nullopt;
  if (const auto* starting = std::get_if<phase::Starting>(&phase); starting && !starting->stop_asked && !starting->after_wait)
    return std::nullopt;
  return said;
}

std::optional<ServiceState> known_state(const ServicePhase& phase, const std::optional<ServiceState>& said) {
  if (std::holds_alternative<phase::Idle>(phase)) return std::nullopt;
  // Once it waited, "waiting" is what was said last until it runs.
  if (const auto* starting = std::get_if<phase::Starting>(&phase); starting && !starting->stop_asked && !starting->after_wait)
    return starting->before;
  return said;
}

std::string_view phase_name(const ServicePhase& phase) {
  static constexpr std::string_view names[] = {"idle",    "starting",           "running", "ending",
                                               "stopping", "waiting to restart", "ended",   "waiting for dependencies"};
  return names[phase.index()];
}

}  // namespace corvel
