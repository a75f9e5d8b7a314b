#pragma once
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

namespace corvel {

/// When the process started (clock ticks after boot, /proc/{pid}/stat), if there is one: with
/// its pid, what tells it apart from a later process given the same number.
std::optional<uint64_t> process_start_time(pid_t pid);

/// The ids of the machine's processes now, from /proc.
std::vector<pid_t> process_ids();

/// The processes of a session that still run, read from /proc. Zombies do not count: they have
/// ended, and where nobody reaps orphans they would otherwise stay for ever.
std::vector<pid_t> live_session_members(pid_t session);

/// What the live processes of a session cost at one moment.
struct SessionUsage {
  /// User and system time of the live processes and of the children they have reaped, in clock
  /// ticks (see clock_ticks_per_second).
  uint64_t cpu_ticks = 0;
  /// Proportional set size; the resident size for a process whose share cannot be read.
  uint64_t memory_bytes = 0;
  uint32_t processes = 0;
};

/// Reads what sessions cost, one pass over /proc per reading. A process's proportional set
/// size is the costly part to read (the kernel walks its page tables), so it is read again only
/// when the process's resident size has moved since, or the last reading is old; otherwise the
/// last one stands.
class SessionSampler {
 public:
  /// The usage of each of the given sessions. A session with no live process answers zeros.
  std::unordered_map<pid_t, SessionUsage> read(std::span<const pid_t> sessions);

 private:
  struct Share {
    uint64_t start_time = 0;  // tells a reused pid apart
    uint64_t resident_pages = 0;
    uint64_t bytes = 0;
    std::chrono::steady_clock::time_point read_at{};
  };
  std::unordered_map<pid_t, Share> shares_;
};

long clock_ticks_per_second();

/// The live processes of each of the given sessions, read in one pass over /proc.
std::unordered_map<pid_t, std::vector<pid_t>> sessions_members(std::span<const pid_t> sessions);

/// Sends `signal` to every live process of the session that is not in the process group
/// `except_group` (pass 0 to spare none): the caller signals that group itself with killpg, so no
/// process hears the signal twice. Each process is pinned through a pidfd before it is signalled,
/// so a pid reused in the meantime is never hit. Answers how many processes were signalled.
size_t signal_session(pid_t session, int signal, pid_t except_group = 0);

}  // namespace corvel
