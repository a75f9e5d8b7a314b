#pragma once
#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "models/models.hpp"
#include "state/app_context.hpp"

namespace corvel {

inline constexpr std::chrono::seconds kUsageInterval{2};
/// A run's first sample is due a little sooner, so that it comes within kUsageInterval of the
/// start even when the round is late or gathered with others.
inline constexpr std::chrono::milliseconds kFirstUsageAfter{1700};
/// Two minutes of samples.
inline constexpr size_t kUsageHistoryLimit = 60;

/// Makes sure the sampler runs: every kUsageInterval it reads what each running service's
/// processes cost (its whole session, in one pass over /proc for all of them), keeps the
/// samples and emits each as a "service-usage" event. It ends by itself once nothing runs;
/// a start calls this again.
void ensure_usage_sampler(const AppContext& ctx);

/// The samples of a service's current run, oldest first; none for a service that does not run.
std::vector<UsageSample> get_service_usage(AppState& state, const std::string& service_id);

}  // namespace corvel
