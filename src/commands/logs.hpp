#pragma once
#include <optional>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/app_context.hpp"
#include "state/app_state.hpp"
#include "state/log_files.hpp"
#include "support/expected.hpp"

namespace corvel {

/// A service's recent output, oldest first; never fails.
std::vector<LogPayload> get_recent_logs(AppState& state, const std::string& service_id);

/// A page of the service's log files: at most `limit` lines (1000 when absent, 5000 at most)
/// older than the `before` cursor. Nothing for a service without files.
LogHistoryPage get_log_history(const AppContext& ctx, const std::string& service_id,
                               const std::optional<std::string>& before, std::optional<uint32_t> limit);

/// Empties the service's recent lines and deletes its log files.
Status clear_log(const AppContext& ctx, const std::string& service_id);

/// Every state the core knows, and for each stored service that has not run since the program
/// started, the final state its log file's last run line tells of.
Expected<std::vector<ServiceState>> service_states_with_earlier_runs(const AppContext& ctx);

/// Deletes the log files of every service no longer stored.
void forget_removed_logs(const AppContext& ctx);

}  // namespace corvel
