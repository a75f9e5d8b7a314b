/*
 * Moves services from phase to phase and answers questions about them. `step_service` moves one
 * entry by one event: `advance` works out the step, then the new phase is stored, the new state is
 * emitted and an entry that has become idle is dropped. `change_state` passes readiness, or an end
 * without it, on to the services waiting for it. Effects are not carried out here but handed back
 * in the `Change`. The queries read the same entries under the same lock.
 */
#include "state/service_registry.hpp"

#include <algorithm>
#include <chrono>
#include <deque>

namespace corvel {

namespace {

bool is_final_status(ServiceStatus status) { return status == ServiceStatus::Crashed || status == ServiceStatus::Stopped; }

Change step_service(const AppContext& ctx, ServiceEntries& entries, const std::string& service_id,
                    const ServiceEvent& event) {
  auto it = entries.find(service_id);
  if (it == entries.end()) {
    // Only a start makes a service known; anything else about an unknown one changes nothing.
    if (!std::holds_alternative<event::StartAsked>(event)) {
      // A `Started` for an unknown service has no entry to belong to, so its run number goes back
      // in a `Discard` effect.
      const auto* started = std::get_if<event::Started>(&event);
      return Change{Step{phase::Idle{}, std::nullopt, started ? std::vector<Effect>{effect::Discard{started->run}}
                                                                  : std::vector<Effect>{}},
                    nullptr};
    }
    it = entries.emplace(service_id, ServiceEntry{}).first;
  }
  ServiceEntry& entry = it->second;
  // Each step that gets this far takes a new run number, whether or not it starts a run, so the
  // numbers can have gaps.
  const StepContext step_context{
      .service_id = service_id,
      .now = std::chrono::steady_clock::now(),
      .wall = std::chrono::system_clock::now(),
      .schedule = ctx.restart_schedule,
      .grace = ctx.stop_grace,
      .ending = ctx.state->ending.load(),
      .fresh_run = ++ctx.state->runs,
  };
  // Read before `advance`, since the next phase may no longer hold the run that ended. Zero stands
  // for no run.
  const RunFacts* run_before = current_run(entry.phase);
  const uint64_t run = run_before ? run_before->run : 0;
  // The control is copied before the reset below, so the caller still has it for the effects of a
  // run's last step.
  Change change{advance(entry.phase, event, step_context), entry.control};
  entry.phase = change.step.next;
  if (change.step.say) {
    entry.said = *change.step.say;
    // In the file before it is said: whoever hears of the end finds it there.
    if (run != 0 && run != entry.end_kept && is_final_status(change.step.say->status)) {
      // Remembered so that a second final state of the same run adds no second line.
      entry.end_kept = run;
      keep_run_line(ctx, service_id, "run ended: " + run_end_text(*change.step.say));
    }
    emit_event(ctx, "service-status", *change.step.say);
  }
  // The run is over: nothing of its process side is needed any more.
  if (!current_run(entry.phase)) entry.control.reset();
  // Erasing ends the life of `entry`, so this comes last. A start that leaves the service idle
  // also loses its new entry here.
  if (std::holds_alternative<phase::Idle>(entry.phase)) entries.erase(it);
  return change;
}

bool waits_for(const ServicePhase& phase, const std::string& dependency) {
  const auto* waiting = std::get_if<phase::WaitingForDependencies>(&phase);
  if (!waiting) return false;
  return std::any_of(waiting->waiting_for.begin(), waiting->waiting_for.end(),
                     [&](const Dependency& d) { return d.id == dependency; });
}

}  // namespace

Change change_state(const AppContext& ctx, ServiceEntries& entries, const std::string& service_id,
                    const ServiceEvent& event) {
  Change change = step_service(ctx, entries, service_id, event);
  // What a service's readiness means to those waiting for it travels down the line: a blocked
  // service blocks its own dependents in turn.
  std::deque<std::pair<std::string, Step>> news;
  // The queue goes breadth first. If B and C wait for A, and D waits for B, A's readiness moves B
  // and C, and D follows only once B is ready too.
  if (change.step.became_ready || change.step.ended_unready) news.emplace_back(service_id, change.step);
  while (!news.empty()) {
    const auto [from, step] = std::move(news.front());
    news.pop_front();
    // Collected first, because step_service may erase an entry, which must not happen inside a
    // loop over the map.
    std::vector<std::string> waiting;
    for (const auto& [id, entry] : entries)
      if (waits_for(entry.phase, from)) waiting.push_back(id);
    // Only steps with one of the two outcomes are queued, so `ended_unready` is set whenever
    // `became_ready` is false.
    const ServiceEvent told = step.became_ready ? ServiceEvent{event::DependencyReady{from}}
                                                : ServiceEvent{event::DependencyEnded{from, *step.ended_unready}};
    for (const auto& id : waiting) {
      Change next = step_service(ctx, entries, id, told);
      if (next.step.became_ready || next.step.ended_unready) news.emplace_back(id, next.step);
      change.others.push_back(Consequence{id, std::move(next.control), std::move(next.step.effects)});
    }
  }
  return change;
}

std::optional<Change> change_state(const AppContext& ctx, const std::string& service_id, const ServiceEvent& event) {
  std::optional<Change> change;
  if (!ctx.state->services.with([&](auto& entries) { change = change_state(ctx, entries, service_id, event); }))
    return std::nullopt;
  return change;
}

namespace {

// `pick` decides what is listed: an entry for which it gives nothing is left out. A failed lock
// becomes the error.
template <class Pick>
Expected<std::vector<ServiceState>> collect(AppState& state, Pick pick) {
  std::vector<ServiceState> states;
  const Status ok = state.services.with([&](auto& entries) {
    states.reserve(entries.size());
    for (const auto& [id, entry] : entries)
      if (auto shown = pick(entry.phase, entry.said)) states.push_back(std::move(*shown));
  });
  if (!ok) return fail(ok.error());
  return states;
}

}  // namespace

Expected<std::vector<ServiceState>> list_running(AppState& state) { return collect(state, running_state); }

Expected<std::vector<ServiceState>> list_service_states(AppState& state) { return collect(state, known_state); }

std::optional<std::string> service_of_session(AppState& state, pid_t session) {
  std::optional<std::string> found;
  // Turned away before the cast to uint32_t below, where -1 would become 4294967295.
  if (session <= 0) return found;
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries)
      if (const RunFacts* run = current_run(entry.phase); run && run->pid == static_cast<uint32_t>(session)) found = id;
  });
  return found;
}

bool is_live_run(AppState& state, const std::string& service_id, uint64_t run) {
  bool live = false;
  (void)state.services.with([&](auto& entries) {
    auto it = entries.find(service_id);
    const RunFacts* facts = it == entries.end() ? nullptr : live_run(it->second.phase);
    live = facts && facts->run == run;
  });
  return live;
}

bool any_stop_under_way(AppState& state) {
  bool any = false;
  // A failed lock leaves nothing to wait for that could be seen.
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries) any |= stop_under_way(entry.phase);
  });
  return any;
}

// With no entries, or when the lock has failed, the answer stays true.
bool none_active(AppState& state) {
  bool none = true;
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries) none &= !is_active(entry.phase);
  });
  return none;
}

}  // namespace corvel
