#include "support/process_session.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <algorithm>
#include <cstdint>
#include <optional>
#include <string_view>

#include "support/unique_fd.hpp"

namespace corvel {
namespace {

struct StatFields {
  char state = '?';
  pid_t group = 0;
  pid_t session = 0;
  uint64_t cpu_ticks = 0;  // utime + stime + cutime + cstime
  uint64_t start_time = 0;
  uint64_t resident_pages = 0;
};

// The fields of /proc/{pid}/stat after the command name, which may itself hold spaces and
// parentheses: they start after the last ')'.
std::optional<StatFields> read_stat(pid_t pid) {
  std::array<char, 32> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/stat", static_cast<int>(pid));
  const UniqueFd fd(::open(path.data(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<char, 1024> buffer{};
  ssize_t n;
  while ((n = ::read(fd.get(), buffer.data(), buffer.size() - 1)) < 0 && errno == EINTR) {
  }
  if (n <= 0) return std::nullopt;
  const std::string_view text(buffer.data(), static_cast<size_t>(n));
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  // " state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime cutime
  // cstime priority nice threads itrealvalue starttime vsize rss ..."
  std::string_view rest = text.substr(close + 1);
  std::array<std::string_view, 22> fields;
  for (auto& field : fields) {
    const size_t start = rest.find_first_not_of(' ');
    if (start == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(start);
    const size_t end = rest.find(' ');
    field = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  StatFields stat;
  stat.state = fields[0].empty() ? '?' : fields[0][0];
  const auto number = [](std::string_view text, auto& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
  };
  if (!number(fields[2], stat.group) || !number(fields[3], stat.session)) return std::nullopt;
  for (size_t i = 11; i <= 14; ++i) {
    int64_t ticks = 0;  // cutime and cstime are signed in the kernel's format
    if (number(fields[i], ticks) && ticks > 0) stat.cpu_ticks += static_cast<uint64_t>(ticks);
  }
  (void)number(fields[19], stat.start_time);
  int64_t pages = 0;
  if (number(fields[21], pages) && pages > 0) stat.resident_pages = static_cast<uint64_t>(pages);
  return stat;
}

// The proportional set size from /proc/{pid}/smaps_rollup: each page shared with other
// processes counts in part, so a session's sum does not count a shared library many times.
std::optional<uint64_t> proportional_set_size(pid_t pid) {
  std::array<char, 48> path{};
  std::snprintf(path.data(), path.size(), "/proc/%d/smaps_rollup", static_cast<int>(pid));
  const UniqueFd fd(::open(path.data(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::array<char, 4096> buffer{};
  size_t filled = 0;
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - 1 - filled);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    filled += static_cast<size_t>(n);
    if (filled == buffer.size() - 1) break;
  }
  const std::string_view text(buffer.data(), filled);
  const size_t at = text.find("\nPss:");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = text.substr(at + 5);
  rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
  uint64_t kilobytes = 0;
  if (std::from_chars(rest.data(), rest.data() + rest.size(), kilobytes).ec != std::errc()) return std::nullopt;
  return kilobytes * 1024;
}

// Zombies ('Z') and dead entries ('X', 'x') have ended.
bool is_live(const StatFields& stat) { return stat.state != 'Z' && stat.state != 'X' && stat.state != 'x'; }

bool is_live_member(pid_t pid, pid_t session) {
  const auto stat = read_stat(pid);
  return stat && stat->session == session && is_live(*stat);
}

template <class Visit>
void for_each_pid(Visit visit) {
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (const dirent* entry = ::readdir(proc)) {
    pid_t pid = 0;
    const std::string_view name(entry->d_name);
    if (std::from_chars(name.data(), name.data() + name.size(), pid).ptr != name.data() + name.size()) continue;
    visit(pid);
  }
  ::closedir(proc);
}

}  // namespace

std::optional<uint64_t> process_start_time(pid_t pid) {
  const auto stat = read_stat(pid);
  return stat ? std::optional<uint64_t>(stat->start_time) : std::nullopt;
}

std::vector<pid_t> process_ids() {
  std::vector<pid_t> pids;
  for_each_pid([&](pid_t pid) { pids.push_back(pid); });
  return pids;
}

std::vector<pid_t> live_session_members(pid_t session) {
  std::vector<pid_t> members;
  if (session <= 0) return members;
  for_each_pid([&](pid_t pid) {
    if (is_live_member(pid, session)) members.push_back(pid);
  });
  return members;
}

std::unordered_map<pid_t, std::vector<pid_t>> sessions_members(std::span<const pid_t> sessions) {
  std::unordered_map<pid_t, std::vector<pid_t>> members;
  for (const pid_t session : sessions)
    if (session > 0) members.emplace(session, std::vector<pid_t>{});
  if (members.empty()) return members;
  for_each_pid([&](pid_t pid) {
    const auto stat = read_stat(pid);
    if (!stat || !is_live(*stat)) return;
    if (const auto it = members.find(stat->session); it != members.end()) it->second.push_back(pid);
  });
  return members;
}

std::unordered_map<pid_t, SessionUsage> SessionSampler::read(std::span<const pid_t> sessions) {
  // A share read this long ago is read again even when the resident size stayed: pages the
  // process shares change hands without it.
  constexpr auto kShareLifetime = std::chrono::seconds(30);
  std::unordered_map<pid_t, SessionUsage> usage;
  for (const pid_t session : sessions)
    if (session > 0) usage.emplace(session, SessionUsage{});
  if (usage.empty()) {
    shares_.clear();
    return usage;
  }
  static const uint64_t page_size = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
  const auto now = std::chrono::steady_clock::now();
  std::unordered_map<pid_t, Share> seen;
  seen.reserve(shares_.size());
  for_each_pid([&](pid_t pid) {
    const auto stat = read_stat(pid);
    if (!stat || !is_live(*stat)) return;
    const auto it = usage.find(stat->session);
    if (it == usage.end()) return;
    Share share{stat->start_time, stat->resident_pages, 0, now};
    const auto cached = shares_.find(pid);
    const bool moved = [&] {
      if (cached == shares_.end() || cached->second.start_time != stat->start_time) return true;
      const uint64_t before = cached->second.resident_pages, after = stat->resident_pages;
      const uint64_t change = before > after ? before - after : after - before;
      // A megabyte, or a 32nd of the process, whichever is more.
      return change > std::max<uint64_t>((1u << 20) / page_size, before / 32) || now - cached->second.read_at >= kShareLifetime;
    }();
    if (moved) {
      // Where smaps_rollup cannot be read (an older kernel, a process of another user), the
      // resident size stands in.
      share.bytes = proportional_set_size(pid).value_or(stat->resident_pages * page_size);
    } else {
      share = cached->second;
    }
    SessionUsage& sum = it->second;
    sum.cpu_ticks += stat->cpu_ticks;
    sum.memory_bytes += share.bytes;
    ++sum.processes;
    seen.emplace(pid, share);
  });
  shares_ = std::move(seen);
  return usage;
}

long clock_ticks_per_second() {
  static const long ticks = ::sysconf(_SC_CLK_TCK);
  return ticks > 0 ? ticks : 100;
}

size_t signal_session(pid_t session, int signal, pid_t except_group) {
  size_t signalled = 0;
  for (const pid_t pid : live_session_members(session)) {
    const UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
    if (!pidfd) continue;  // ended meanwhile
    // Read again now that the pidfd holds the process: the pid is still this session's.
    const auto stat = read_stat(pid);
    if (!stat || stat->session != session || !is_live(*stat)) continue;
    if (except_group > 0 && stat->group == except_group) continue;
    if (::syscall(SYS_pidfd_send_signal, pidfd.get(), signal, nullptr, 0) == 0) ++signalled;
  }
  return signalled;
}

}  // namespace corvel
