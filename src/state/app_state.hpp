#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "models/models.hpp"
#include "support/poisonable.hpp"
#include "support/stop_signal.hpp"

namespace corvel {

/// What a run has cost so far: the samples taken, and where the next one starts measuring.
struct RunUsage {
  std::chrono::steady_clock::time_point due{};
  /// The last sample's moment and CPU time, or the run's start and zero.
  std::chrono::steady_clock::time_point since{};
  uint64_t ticks_since = 0;
  std::deque<UsageSample> samples;
};

/// One registered service: a run (its watcher's stop request), a start under way, or a restart
/// waiting after a crash (its waiter's cancel request).
struct ChildHandle {
  std::optional<StopSender> stop_signal;
  ServiceState service_state;
  /// Tells a restart waiter whether the entry is still the one it parked.
  uint64_t generation = 0;
  RunUsage usage{};
  /// When a run started, and when its listening ports are next looked at.
  std::chrono::steady_clock::time_point run_started{};
  std::chrono::steady_clock::time_point ports_due{};
};

/// Waiting for a restart after a crash: the service is down but not done.
inline bool restart_pending(const ChildHandle& handle) {
  return handle.service_state.status == ServiceStatus::Crashed && handle.service_state.restart_at.has_value();
}

inline constexpr size_t kLogHistoryLimit = 1000;

/// One line of a service's history. The lines of one read share their stream and time, so a
/// flood costs one allocation per line (its text) instead of three.
struct KeptLine {
  struct Origin {
    std::string stream;
    std::string timestamp;
  };
  std::shared_ptr<const Origin> origin;
  std::string text;
};

/// The process-wide runtime state: live children and each service's recent output.
class AppState {
 public:
  Poisonable<std::unordered_map<std::string, ChildHandle>> children;
  Poisonable<std::unordered_map<std::string, std::deque<KeptLine>>> logs;
  /// Exit watchers that have not yet emitted their child's final status.
  std::atomic<size_t> watchers{0};
  /// Set once the program is on its way out: no restart may start any more.
  std::atomic<bool> ending{false};
  /// Whether the usage sampler runs; it ends once no service runs.
  std::atomic<bool> sampling{false};
  /// Whether the port watcher runs; it too ends once no service runs.
  std::atomic<bool> watching_ports{false};
  std::atomic<uint64_t> generations{0};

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
