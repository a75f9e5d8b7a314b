#include "state/service_registry.hpp"

#include <chrono>

namespace corvel {

Change change_state(const AppContext& ctx, ServiceEntries& entries, const std::string& service_id,
                    const ServiceEvent& event) {
  auto it = entries.find(service_id);
  if (it == entries.end()) {
    // Only a start makes a service known; anything else about an unknown one changes nothing.
    if (!std::holds_alternative<event::StartAsked>(event)) {
      const auto* started = std::get_if<event::Started>(&event);
      return Change{Step{phase::Idle{}, std::nullopt, started ? std::vector<Effect>{effect::Discard{started->run}}
                                                                  : std::vector<Effect>{}},
                    nullptr};
    }
    it = entries.emplace(service_id, ServiceEntry{}).first;
  }
  ServiceEntry& entry = it->second;
  const StepContext step_context{
      .service_id = service_id,
      .now = std::chrono::steady_clock::now(),
      .wall = std::chrono::system_clock::now(),
      .schedule = ctx.restart_schedule,
      .grace = ctx.stop_grace,
      .ending = ctx.state->ending.load(),
      .fresh_run = ++ctx.state->runs,
  };
  Change change{advance(entry.phase, event, step_context), entry.control};
  entry.phase = change.step.next;
  if (change.step.say) {
    entry.said = *change.step.say;
    emit_event(ctx, "service-status", *change.step.say);
  }
  // The run is over: nothing of its process side is needed any more.
  if (!current_run(entry.phase)) entry.control.reset();
  if (std::holds_alternative<phase::Idle>(entry.phase)) entries.erase(it);
  return change;
}

std::optional<Change> change_state(const AppContext& ctx, const std::string& service_id, const ServiceEvent& event) {
  std::optional<Change> change;
  if (!ctx.state->services.with([&](auto& entries) { change = change_state(ctx, entries, service_id, event); }))
    return std::nullopt;
  return change;
}

namespace {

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
  if (session <= 0) return found;
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries)
      if (const RunFacts* run = current_run(entry.phase); run && run->pid == static_cast<uint32_t>(session)) found = id;
  });
  return found;
}

bool any_stop_under_way(AppState& state) {
  bool any = false;
  // A failed lock leaves nothing to wait for that could be seen.
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries) any |= stop_under_way(entry.phase);
  });
  return any;
}

bool none_active(AppState& state) {
  bool none = true;
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries) none &= !is_active(entry.phase);
  });
  return none;
}

}  // namespace corvel
