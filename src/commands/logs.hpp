#pragma once
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/app_state.hpp"
#include "support/expected.hpp"

namespace corvel {

/// The state of every registered child, in no particular order.
Expected<std::vector<ServiceState>> list_running(AppState& state);
/// A service's recent output, oldest first; never fails.
std::vector<LogPayload> get_recent_logs(AppState& state, const std::string& service_id);

}  // namespace corvel
