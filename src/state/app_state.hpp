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
#include "state/service_machine.hpp"

namespace corvel {

/// What a run has cost so far: the samples taken, and where the next one starts measuring.
struct RunUsage {
  std::chrono::steady_clock::time_point due{};
  /// The last sample's moment and CPU time, or the run's start and zero.
  std::chrono::steady_clock::time_point since{};
  uint64_t ticks_since = 0;
  std::deque<UsageSample> samples;
};

/// The process side of a run (its child, its watcher); only the process code knows it.
struct RunControl;

/// One service the core has dealt with since it started: its phase, the last state said of it,
/// and what its live run's samplers keep.
struct ServiceEntry {
  ServicePhase phase = phase::Idle{};
  std::optional<ServiceState> said{};
  std::shared_ptr<RunControl> control{};
  RunUsage usage{};
  /// When the live run's listening ports are next looked at.
  std::chrono::steady_clock::time_point ports_due{};
  /// The last run whose end went into the log file: each run's end is written once.
  uint64_t end_kept = 0;
};

using ServiceEntries = std::unordered_map<std::string, ServiceEntry>;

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

/// The process-wide runtime state: every service's phase and each service's recent output.
class AppState {
 public:
  /// Every service's phase. Changed only through change_state (state/service_registry).
  Poisonable<ServiceEntries> services;
  Poisonable<std::unordered_map<std::string, std::deque<KeptLine>>> logs;
  /// Set once the program is on its way out: no restart may start any more.
  std::atomic<bool> ending{false};
  /// Whether the usage sampler runs; it ends once no service runs.
  std::atomic<bool> sampling{false};
  /// Whether the port watcher runs; it too ends once no service runs.
  std::atomic<bool> watching_ports{false};
  /// Numbers runs, so that a run's timers and watcher are never taken for another's.
  std::atomic<uint64_t> runs{0};

  /// Adds one line to its service's history, dropping the oldest beyond the limit.
  /// Does nothing when the history lock is marked failed.
  void push_log(LogPayload payload);
  /// Same as push_log for the lines of one read, under one lock acquisition; takes the lines.
  void push_logs(const std::string& service_id, const std::string& stream, const std::string& timestamp,
                 std::vector<std::string>& lines);
  /// Forgets a service's history.
  void clear_logs(const std::string& service_id);
  /// A copy of a service's history, oldest first; empty when unknown or the lock failed.
  std::vector<LogPayload> recent_logs(const std::string& service_id);
};

}  // namespace corvel
