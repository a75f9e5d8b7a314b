/*
 * Keeps a map of sessions that take() fills and empties line by line, and that end_all() works
 * through once. A line that is refused changes neither the map nor the grace.
 */
#include "watch/session_keeper.hpp"

#include <signal.h>

#include <algorithm>
#include <charconv>

namespace corvel::watch {

namespace {

// Parses a number off the front and leaves the rest in `text`, so callers can insist that nothing
// follows. Values too large for T are refused.
template <class T>
bool number(std::string_view& text, T& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  if (ec != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  return true;
}

}  // namespace

bool SessionKeeper::take(std::string_view line) {
  if (line == "release") {
    sessions_.clear();
    return true;
  }
  if (line.starts_with("grace ")) {
    line.remove_prefix(6);
    long long ms = 0;
    if (!number(line, ms) || ms < 0 || !line.empty()) return false;
    grace_ = std::chrono::milliseconds(ms);
    return true;
  }
  if (line.size() < 2 || line[1] != ' ' || (line[0] != '+' && line[0] != '-')) return false;
  const bool started = line[0] == '+';
  line.remove_prefix(2);
  pid_t session = 0;
  if (!number(line, session) || session <= 0) return false;
  if (!started) {
    if (!line.empty()) return false;
    sessions_.erase(session);
    return true;
  }
  uint64_t leader_start = 0;
  if (!number(line, leader_start) || !line.empty()) return false;
  sessions_[session] = leader_start;
  return true;
}

void SessionKeeper::end_all(ProcessTable& table, const std::function<void(std::chrono::milliseconds)>& sleep) {
  // Whether the number still names Corvel's session: its leader is the one Corvel started, or is
  // gone while the session lives on (a number is not given out again while a session holds it).
  const auto still_ours = [&](pid_t session, uint64_t leader_start) {
    const auto now_started = table.start_time(session);
    return !now_started || *now_started == leader_start;
  };
  std::vector<std::pair<pid_t, uint64_t>> ending;
  for (const auto& [session, leader_start] : sessions_) {
    if (!still_ours(session, leader_start) || table.live_members(session).empty()) continue;
    table.signal_session(session, SIGTERM);
    ending.emplace_back(session, leader_start);
  }
  sessions_.clear();
  const auto step = std::chrono::milliseconds(20);
  // Steps are counted, not measured: a grace of 250 ms makes 13 sleeps, 260 ms in all. A grace of
  // 0 goes straight to SIGKILL.
  for (auto waited = std::chrono::milliseconds(0); !ending.empty() && waited < grace_; waited += step) {
    sleep(step);
    // A session seen empty is dropped for good, so a later owner of its number isn't killed.
    std::erase_if(ending, [&](const auto& s) { return table.live_members(s.first).empty(); });
  }
  // Checked again because the number may have changed hands between two looks.
  for (const auto& [session, leader_start] : ending)
    if (still_ours(session, leader_start)) table.signal_session(session, SIGKILL);
}

}  // namespace corvel::watch
