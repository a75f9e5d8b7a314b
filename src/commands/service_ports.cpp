#include "commands/service_ports.hpp"

#include <unistd.h>

#include "commands/process.hpp"
#include "commands/run_rounds.hpp"
#include "commands/storage.hpp"
#include "state/service_registry.hpp"
#include "support/process_session.hpp"

namespace corvel {
namespace {

using Clock = std::chrono::steady_clock;

struct Placed {
  std::string project_id;
  ServiceOwner names;
};

std::optional<Placed> place_of(const std::vector<Project>& projects, const std::string& service_id) {
  for (const auto& project : projects)
    for (const auto& service : project.services)
      if (service.id == service_id) return Placed{project.id, ServiceOwner{service.name, project.name}};
  return std::nullopt;
}

// Writes each run's new port set into its state and tells the page, only while the run is the
// registered one; under the lock, so that it cannot follow the run's final status.
void publish_ports(const AppContext& ctx, const std::vector<DueRun>& due,
                   std::unordered_map<pid_t, std::vector<uint16_t>>& found, Clock::time_point now) {
  // A service that now listens may let those waiting for it start: carried out after the lock.
  std::vector<Consequence> set_off;
  (void)ctx.state->services.with([&](auto& entries) {
    for (const auto& run : due) {
      ServiceEntry* entry = running_run(entries, run.service_id, run.session);
      if (!entry) continue;
      const uint64_t number = live_run(entry->phase)->run;
      std::optional<std::vector<uint16_t>> next;
      if (auto& ports = found[run.session]; !ports.empty()) next = std::move(ports);
      // Said by the service's state machine, which keeps the ports in the run's state.
      Change change = change_state(ctx, entries, run.service_id, event::PortsSeen{number, std::move(next)});
      for (auto& other : change.others) set_off.push_back(std::move(other));
      // After the step: readiness decides how soon to look again.
      if (const RunFacts* facts = live_run(entry->phase)) entry->ports_due = next_ports_look(*facts, now);
    }
  });
  carry_out_consequences(ctx, set_off);
}

}  // namespace

Clock::time_point next_ports_look(const RunFacts& run, Clock::time_point now) {
  const bool awaited = run.readiness.said && run.readiness.kind == ReadyCheck::Kind::Listening && !run.ready_at;
  if (awaited) return now + kPortsUntilReady;
  return now + (now - run.started < kPortsEarlyFor ? kPortsEarly : kPortsLater);
}

void ensure_port_watcher(const AppContext& ctx) {
  ensure_rounds(
      ctx, &AppState::watching_ports, [](const ServiceEntry& entry) { return entry.ports_due; },
      [ctx] {
        return [ctx](const std::vector<DueRun>& due, const std::vector<pid_t>& sessions) {
          const auto members = sessions_members(sessions);
          const auto sockets = listening_sockets();
          std::unordered_map<pid_t, std::vector<uint16_t>> found;
          for (const auto& [session, processes] : members) found[session] = listening_ports_of(processes, sockets);
          publish_ports(ctx, due, found, Clock::now());
        };
      },
      "watching ports");
}

std::string busy_port_text(uint16_t port, const PortHolder& holder, const std::optional<ServiceOwner>& owner) {
  const std::string start = "Port " + std::to_string(port) + " is already in use";
  if (owner) return start + " by " + owner->service + " in " + owner->project;
  if (holder.pid > 0) return start + " by " + holder.command + " (pid " + std::to_string(holder.pid) + ")";
  return start;
}

Status check_port_free(const AppContext& ctx, const Service& service, const std::vector<Project>& projects) {
  if (!service.port) return done();
  const auto holder = port_holder(*service.port);
  if (!holder) return done();
  std::optional<ServiceOwner> owner;
  if (const auto id = service_of_session(*ctx.state, holder->session))
    if (const auto place = place_of(projects, *id)) owner = place->names;
  return fail(busy_port_text(*service.port, *holder, owner));
}

void mark_port_owners(const AppContext& ctx, std::vector<PortInfo>& ports) {
  const auto own = static_cast<uint32_t>(::getpid());
  std::optional<std::vector<Project>> projects;  // read once, and only when a row needs it
  for (auto& port : ports) {
    if (port.pid == own) {
      port.own = true;
      continue;
    }
    if (port.pid == 0) continue;  // getsid(0) would be Corvel's own session
    const auto id = service_of_session(*ctx.state, ::getsid(static_cast<pid_t>(port.pid)));
    if (!id) continue;
    port.service_id = *id;
    if (!projects) {
      auto read = read_db(*ctx.store);
      projects = read ? std::move(read).value() : std::vector<Project>{};
    }
    for (const auto& project : *projects)
      for (const auto& service : project.services)
        if (service.id == *id) port.project_id = project.id;
  }
}

}  // namespace corvel
