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
  /// Same as push_log for several lines of one reader, under one lock acquisition.
  void push_logs(std::vector<LogPayload>& payloads);
  /// A copy of a service's history, oldest first; empty when unknown or the lock failed.
  std::vector<LogPayload> recent_logs(const std::string& service_id);
};

}  // namespace corvel
