#include "commands/service_ports.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/storage.hpp"
#include "commands/usage.hpp"
#include "support/background_task.hpp"
#include "support/process_session.hpp"

namespace asio = boost::asio;

namespace corvel {
namespace {

using Clock = std::chrono::steady_clock;

// The running service whose run leads the session, if any.
std::optional<std::string> service_of_session(AppState& state, pid_t session) {
  std::optional<std::string> found;
  if (session <= 0) return found;
  (void)state.children.with([&](auto& children) {
    for (const auto& [id, handle] : children)
      if (handle.service_state.status == ServiceStatus::Running && handle.service_state.pid == static_cast<uint32_t>(session))
        found = id;
  });
  return found;
}

struct Placed {
  std::string project_id;
  ServiceOwner names;
};

std::optional<Placed> place_of(const ProjectStore& store, const std::string& service_id) {
  auto projects = read_db(store);
  if (!projects) return std::nullopt;
  for (const auto& project : *projects)
    for (const auto& service : project.services)
      if (service.id == service_id) return Placed{project.id, ServiceOwner{service.name, project.name}};
  return std::nullopt;
}

struct DuePorts {
  std::string service_id;
  pid_t session = 0;
};

// The moment the first running service falls due, or nothing when none runs; then the watcher
// is marked ended under the lock a start registers under, so a start is either seen here or
// starts a new watcher.
std::optional<Clock::time_point> next_ports_due_or_end(AppState& state) {
  std::optional<Clock::time_point> next;
  const Status ok = state.children.with([&](auto& children) {
    for (const auto& [id, handle] : children)
      if (handle.service_state.status == ServiceStatus::Running)
        next = next ? std::min(*next, handle.ports_due) : handle.ports_due;
    if (!next) state.watching_ports.store(false);
  });
  if (!ok) {
    state.watching_ports.store(false);
    return std::nullopt;
  }
  return next;
}

std::vector<DuePorts> ports_due_by(AppState& state, Clock::time_point limit) {
  std::vector<DuePorts> due;
  (void)state.children.with([&](auto& children) {
    for (const auto& [id, handle] : children)
      if (handle.service_state.status == ServiceStatus::Running && handle.service_state.pid && handle.ports_due <= limit)
        due.push_back(DuePorts{id, static_cast<pid_t>(*handle.service_state.pid)});
  });
  return due;
}

// Writes each run's new port set into its state and tells the page, only while the run is the
// registered one; under the lock, so that it cannot follow the run's final status.
void publish_ports(const AppContext& ctx, const std::vector<DuePorts>& due,
                   std::unordered_map<pid_t, std::vector<uint16_t>>& found, Clock::time_point now) {
  (void)ctx.state->children.with([&](auto& children) {
    for (const auto& run : due) {
      auto it = children.find(run.service_id);
      if (it == children.end() || it->second.service_state.status != ServiceStatus::Running ||
          it->second.service_state.pid != static_cast<uint32_t>(run.session))
        continue;
      ChildHandle& handle = it->second;
      handle.ports_due = now + (now - handle.run_started < kPortsEarlyFor ? kPortsEarly : kPortsLater);
      std::optional<std::vector<uint16_t>> next;
      if (auto& ports = found[run.session]; !ports.empty()) next = std::move(ports);
      if (handle.service_state.ports == next) continue;
      handle.service_state.ports = std::move(next);
      emit_event(ctx, "service-status", handle.service_state);
    }
  });
}

asio::awaitable<void> port_watcher(AppContext ctx) {
  asio::steady_timer timer(ctx.executor);
  for (;;) {
    const auto next = next_ports_due_or_end(*ctx.state);
    if (!next) co_return;
    timer.expires_at(*next);
    co_await timer.async_wait(asio::use_awaitable);
    const auto due = ports_due_by(*ctx.state, Clock::now() + kGathering);
    if (due.empty()) continue;
    std::vector<pid_t> sessions;
    sessions.reserve(due.size());
    for (const auto& run : due) sessions.push_back(run.session);
    const auto members = sessions_members(sessions);
    const auto sockets = listening_sockets();
    std::unordered_map<pid_t, std::vector<uint16_t>> found;
    for (const auto& [session, processes] : members) found[session] = listening_ports_of(processes, sockets);
    publish_ports(ctx, due, found, Clock::now());
  }
}

}  // namespace

void ensure_port_watcher(const AppContext& ctx) {
  if (ctx.state->watching_ports.exchange(true)) return;
  asio::co_spawn(ctx.executor, port_watcher(ctx), ReportFailure("watching ports", [state = ctx.state](const std::string&) {
                   state->watching_ports.store(false);
                 }));
}

std::string busy_port_text(uint16_t port, const PortHolder& holder, const std::optional<ServiceOwner>& owner) {
  const std::string start = "Port " + std::to_string(port) + " is already in use";
  if (owner) return start + " by " + owner->service + " in " + owner->project;
  if (holder.pid > 0) return start + " by " + holder.command + " (pid " + std::to_string(holder.pid) + ")";
  return start;
}

Status check_port_free(const AppContext& ctx, const Service& service) {
  if (!service.port) return done();
  const auto holder = port_holder(*service.port);
  if (!holder) return done();
  std::optional<ServiceOwner> owner;
  if (const auto id = service_of_session(*ctx.state, holder->session))
    if (const auto place = place_of(*ctx.store, *id)) owner = place->names;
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
