#include "commands/service_ports.hpp"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/storage.hpp"
#include "support/background_task.hpp"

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

// Writes a new port set into the run's state and tells the page, only while the run is the
// registered one; under the lock, so that it cannot follow the run's final status.
bool publish_ports(const AppContext& ctx, const std::string& service_id, pid_t session, std::vector<uint16_t> ports) {
  bool current = false;
  (void)ctx.state->children.with([&](auto& children) {
    auto it = children.find(service_id);
    if (it == children.end() || it->second.service_state.status != ServiceStatus::Running ||
        it->second.service_state.pid != static_cast<uint32_t>(session))
      return;
    current = true;
    auto& state = it->second.service_state;
    std::optional<std::vector<uint16_t>> next;
    if (!ports.empty()) next = std::move(ports);
    if (state.ports == next) return;
    state.ports = std::move(next);
    emit_event(ctx, "service-status", state);
  });
  return current;
}

asio::awaitable<void> port_watcher(AppContext ctx, std::string service_id, pid_t session) {
  asio::steady_timer timer(ctx.executor);
  const auto started = Clock::now();
  for (;;) {
    timer.expires_after(Clock::now() - started < kPortsEarlyFor ? kPortsEarly : kPortsLater);
    co_await timer.async_wait(asio::use_awaitable);
    auto ports = session_listening_ports(session, listening_sockets());
    if (!publish_ports(ctx, service_id, session, std::move(ports))) co_return;
  }
}

}  // namespace

void watch_ports(const AppContext& ctx, const std::string& service_id, pid_t session) {
  asio::co_spawn(ctx.executor, port_watcher(ctx, service_id, session), ReportFailure("watching the ports of service " + service_id));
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
