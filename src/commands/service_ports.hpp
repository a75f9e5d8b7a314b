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
/// While a service that others may wait for is not listening yet, its ports are looked at this
/// often, so that its readiness is noticed at once.
inline constexpr std::chrono::milliseconds kPortsUntilReady{100};

/// When the run's ports are next looked at, seen from `now`.
std::chrono::steady_clock::time_point next_ports_look(const RunFacts& run, std::chrono::steady_clock::time_point now);

/// Makes sure the port watcher runs: it looks at the ports each running service's processes
/// listen on (kPortsEarly apart during a run's first kPortsEarlyFor, kPortsLater after; one
/// pass over /proc for all runs due), and each change of a run's set updates its state and is
/// emitted as "service-status". It ends by itself once nothing runs; a start calls this again.
void ensure_port_watcher(const AppContext& ctx);

/// A Corvel service by its names.
struct ServiceOwner {
  std::string service;
  std::string project;
};

/// The refusal of a start whose port is taken: by a process that can be told, by another
/// Corvel service, or by one that cannot be told (pid 0).
std::string busy_port_text(uint16_t port, const PortHolder& holder, const std::optional<ServiceOwner>& owner);

/// Whether the service's configured port is free to start on; the refusal's text when not.
/// `projects` names the holder when it is another service.
Status check_port_free(const AppContext& ctx, const Service& service, const std::vector<Project>& projects);

/// Marks each listed port's process: the running service (and its project) whose session it
/// belongs to, and Corvel's own process.
void mark_port_owners(const AppContext& ctx, std::vector<PortInfo>& ports);

}  // namespace corvel
