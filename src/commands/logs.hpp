#pragma once
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/app_state.hpp"
#include "support/expected.hpp"

namespace corvel {

/// A service's recent output, oldest first; never fails.
std::vector<LogPayload> get_recent_logs(AppState& state, const std::string& service_id);

}  // namespace corvel
