#pragma once
#include <atomic>
#include <deque>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/models.hpp"
#include "support/poisonable.hpp"
#include "support/stop_signal.hpp"

namespace corvel {

/// One registered child: the means to ask its watcher to stop it, and the state reported for it.
struct ChildHandle {
  std::optional<StopSender> stop_signal;
  ServiceState service_state;
};

inline constexpr size_t kLogHistoryLimit = 1000;

/// The process-wide runtime state: live children and each service's recent output.
class AppState {
 public:
  Poisonable<std::unordered_map<std::string, ChildHandle>> children;
  Poisonable<std::unordered_map<std::string, std::deque<LogPayload>>> logs;
  /// Exit watchers that have not yet emitted their child's final status.
  std::atomic<size_t> watchers{0};

  /// Adds one line to its service's history, dropping the oldest beyond the limit.
  /// Does nothing when the history lock is marked failed.
  void push_log(LogPayload payload);
  /// Same as push_log for the lines of one read, under one lock acquisition; takes the lines.
  void push_logs(const std::string& service_id, const std::string& stream, const std::string& timestamp,
                 std::vector<std::string>& lines);
  /// A copy of a service's history, oldest first; empty when unknown or the lock failed.
  std::vector<LogPayload> recent_logs(const std::string& service_id);
};

}  // namespace corvel
