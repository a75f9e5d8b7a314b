#include "state/restart_policy.hpp"

#include <algorithm>
#include <array>
#include <signal.h>

#include "support/signal_name.hpp"

namespace corvel {
namespace {

constexpr std::array kAskedToEnd = {SIGTERM, SIGINT, SIGHUP, SIGKILL};

}  // namespace

bool is_restartable_crash(const ServiceState& ended) {
  if (ended.exit_code) {
    const int code = *ended.exit_code;
    if (code == 0) return false;
    // A shell reports a child ended by signal n as 128 + n.
    return std::none_of(kAskedToEnd.begin(), kAskedToEnd.end(), [&](int signal) { return code == 128 + signal; });
  }
  if (ended.signal)
    return std::none_of(kAskedToEnd.begin(), kAskedToEnd.end(),
                        [&](int signal) { return *ended.signal == signal_name(signal); });
  // Nothing is known of how it ended (the wait failed): not a reason to start it again.
  return false;
}

std::optional<std::chrono::milliseconds> RestartRow::after_crash(TimePoint started, TimePoint crashed) {
  if (stable(started, crashed)) reset();
  if (restarts_ >= schedule_.limit) return std::nullopt;
  auto delay = schedule_.first;
  for (uint32_t i = 0; i < restarts_ && delay < schedule_.cap; ++i) delay *= 2;
  return std::min(delay, schedule_.cap);
}

}  // namespace corvel
