#pragma once
#include <chrono>
#include <cstdint>
#include <optional>

#include "models/models.hpp"

namespace corvel {

/// When crashed services come back: the first restart `first` after the crash, each next one
/// twice as late up to `cap`; a run that stays up `stable_after` ends the row of crashes; after
/// `limit` restarts in a row the service stays crashed.
struct RestartSchedule {
  std::chrono::milliseconds first{1000};
  std::chrono::milliseconds cap{30000};
  std::chrono::milliseconds stable_after{30000};
  uint32_t limit = 5;
};

/// Whether a run that ended by itself ended the way a crash does: a non-zero exit code, or a
/// signal nobody sends to end a program on purpose. SIGTERM, SIGINT, SIGHUP and SIGKILL (and a
/// shell's 128 + n codes for them) mean somebody asked it to end.
bool is_restartable_crash(const ServiceState& ended);

/// One service's row of crashes. Times come from the caller, so the rules run on any clock.
class RestartRow {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  RestartRow(RestartSchedule schedule, uint32_t restarts) : schedule_(schedule), restarts_(restarts) {}

  /// Restarts made so far in this row.
  uint32_t restarts() const { return restarts_; }
  /// Whether a run that started at `started` has stayed up long enough by `now` to end the row.
  bool stable(TimePoint started, TimePoint now) const { return now - started >= schedule_.stable_after; }
  /// The run that started at `started` has stayed up: the row is over.
  void reset() { restarts_ = 0; }
  /// The delay before the next restart after a crash at `crashed` of the run started at
  /// `started`, or nothing when the row has used up its restarts.
  std::optional<std::chrono::milliseconds> after_crash(TimePoint started, TimePoint crashed);
  /// A restart was made.
  void restarted() { ++restarts_; }

 private:
  RestartSchedule schedule_;
  uint32_t restarts_;
};

}  // namespace corvel
