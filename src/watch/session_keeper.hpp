#pragma once
// What Corvel's watcher knows and does: the sessions of the services Corvel started, told to it
// as they start and end, and, when Corvel is gone without having ended them, their end as a stop
// ends them.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string_view>
#include <vector>

namespace corvel::watch {

/// What the keeper sees of the machine's processes and does to them.
class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  /// When the process with this pid started (clock ticks since boot), if there is one.
  virtual std::optional<uint64_t> start_time(pid_t pid) = 0;
  /// The live processes of the session.
  virtual std::vector<pid_t> live_members(pid_t session) = 0;
  /// Signals every live process of the session, each pinned before it is signalled.
  virtual void signal_session(pid_t session, int signal) = 0;
};

class SessionKeeper {
 public:
  /// One line of what Corvel tells: "grace {ms}", "+ {session} {leader start time}",
  /// "- {session}" or "release" (Corvel ends and leaves every session to run on). False for
  /// anything else.
  bool take(std::string_view line);

  /// The sessions still to end.
  size_t kept() const { return sessions_.size(); }
  std::chrono::milliseconds grace() const { return grace_; }

  /// Ends what is left of every kept session: SIGTERM to each, then, for whatever still lives
  /// once the grace is over, SIGKILL. A session whose number now belongs to a process that
  /// started after Corvel's leader is another one (the number was used again) and is left
  /// alone. `sleep` waits a little; it is the clock the grace is counted on.
  void end_all(ProcessTable& table, const std::function<void(std::chrono::milliseconds)>& sleep);

 private:
  std::map<pid_t, uint64_t> sessions_;  // session → its leader's start time
  std::chrono::milliseconds grace_{5000};
};

}  // namespace corvel::watch
