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
#include <optional>
#include <string_view>

#include "support/unique_fd.hpp"

namespace corvel {
namespace {

struct StatFields {
  char state = '?';
  pid_t group = 0;
  pid_t session = 0;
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
  // " S ppid pgrp session ..."
  std::string_view rest = text.substr(close + 1);
  std::array<std::string_view, 4> fields;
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
  const auto number = [](std::string_view text, pid_t& out) {
    return std::from_chars(text.data(), text.data() + text.size(), out).ec == std::errc();
  };
  if (!number(fields[2], stat.group) || !number(fields[3], stat.session)) return std::nullopt;
  return stat;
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

std::vector<pid_t> live_session_members(pid_t session) {
  std::vector<pid_t> members;
  if (session <= 0) return members;
  for_each_pid([&](pid_t pid) {
    if (is_live_member(pid, session)) members.push_back(pid);
  });
  return members;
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

std::string signal_name(int signal) {
  if (const char* abbreviation = ::sigabbrev_np(signal)) return std::string("SIG") + abbreviation;
  if (signal >= SIGRTMIN && signal <= SIGRTMAX)
    return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
  return "signal " + std::to_string(signal);
}

}  // namespace corvel
