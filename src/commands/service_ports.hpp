#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/app_context.hpp"
#include "support/expected.hpp"
#include "support/listening_ports.hpp"

namespace corvel {

/// How often a run's listening ports are looked at: often while a dev server comes up, then
/// seldom.
inline constexpr std::chrono::seconds kPortsEarly{1};
inline constexpr std::chrono::seconds kPortsLater{5};
inline constexpr std::chrono::seconds kPortsEarlyFor{60};

/// Watches the ports a run's processes listen on, until the run is no longer the registered
/// one; each change of the set updates the run's state and emits it as "service-status".
void watch_ports(const AppContext& ctx, const std::string& service_id, pid_t session);

/// A Corvel service by its names.
struct ServiceOwner {
  std::string service;
  std::string project;
};

/// The refusal of a start whose port is taken: by a process that can be told, by another
/// Corvel service, or by one that cannot be told (pid 0).
std::string busy_port_text(uint16_t port, const PortHolder& holder, const std::optional<ServiceOwner>& owner);

/// Whether the service's configured port is free to start on; the refusal's text when not.
Status check_port_free(const AppContext& ctx, const Service& service);

/// Marks each listed port's process: the running service (and its project) whose session it
/// belongs to, and Corvel's own process.
void mark_port_owners(const AppContext& ctx, std::vector<PortInfo>& ports);

}  // namespace corvel
