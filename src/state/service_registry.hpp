#pragma once
// Where a service changes state: every event of a service's life goes through change_state,
// which runs the transition function under the registry's lock and says the new state.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/app_context.hpp"
#include "state/service_machine.hpp"
#include "support/expected.hpp"

namespace corvel {

/// What a step asks of another service's run: a dependent that starts, say.
struct Consequence {
  std::string service_id;
  std::shared_ptr<RunControl> control;
  std::vector<Effect> effects;
};

/// A step taken, and the run's process side as it was before the step (the effects act on it).
/// `others` are the steps it set off in the services that waited for this one.
struct Change {
  Step step;
  std::shared_ptr<RunControl> control;
  std::vector<Consequence> others{};
};

/// With the registry locked: moves the service by the event, keeps and says what the step says
/// (under the lock, so that no later state can overtake it), and answers the step. A service
/// the registry does not know starts idle. When the service becomes ready, or ends without
/// being ready, every service waiting for it is moved too (and so on down the line).
Change change_state(const AppContext& ctx, ServiceEntries& entries, const std::string& service_id,
                    const ServiceEvent& event);

/// change_state under the registry's lock; nothing when the lock is marked failed.
std::optional<Change> change_state(const AppContext& ctx, const std::string& service_id, const ServiceEvent& event);

/// The state of every service that runs, is being stopped or waits for a restart, in no
/// particular order.
Expected<std::vector<ServiceState>> list_running(AppState& state);

/// The current state of every active service, and the last final state of every other service
/// that has run since the program started, in no particular order.
Expected<std::vector<ServiceState>> list_service_states(AppState& state);

/// The service whose run (running or being ended) leads this session, if any.
std::optional<std::string> service_of_session(AppState& state, pid_t session);

/// Whether the run is the service's live one (running, not being ended).
bool is_live_run(AppState& state, const std::string& service_id, uint64_t run);

/// Whether a stop is being carried out for any service.
bool any_stop_under_way(AppState& state);

/// Whether no service is active (running, starting, being stopped or waiting for a restart).
bool none_active(AppState& state);

}  // namespace corvel
