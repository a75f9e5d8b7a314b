#pragma once
#include <sys/types.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "state/app_context.hpp"
#include "support/background_task.hpp"

namespace corvel {

// Work done on every running service in rounds (its usage, its listening ports): each run falls
// due at its own moment, and one round takes every run due within kGathering, so that one pass
// over /proc serves them all. The rounds end by themselves once nothing runs; a start begins
// them again.

/// Runs whose next look falls due this soon are taken along with the one due now.
inline constexpr std::chrono::milliseconds kGathering{300};

struct DueRun {
  std::string service_id;
  pid_t session = 0;
};

/// The service's live run, when it still leads this session: its entry.
inline ServiceEntry* running_run(ServiceEntries& entries, const std::string& service_id, pid_t session) {
  auto it = entries.find(service_id);
  if (it == entries.end()) return nullptr;
  const RunFacts* run = live_run(it->second.phase);
  return run && run->pid == static_cast<uint32_t>(session) ? &it->second : nullptr;
}

namespace rounds_detail {

using Clock = std::chrono::steady_clock;

// The moment the first running service falls due, or nothing when none runs; in the second case
// the rounds are marked ended under the lock a start registers under, so a start either is seen
// here or begins new rounds.
template <class DueOf>
std::optional<Clock::time_point> next_due_or_end(AppState& state, std::atomic<bool>& active, const DueOf& due_of) {
  std::optional<Clock::time_point> next;
  const Status ok = state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries)
      if (live_run(entry.phase)) next = next ? std::min(*next, due_of(entry)) : due_of(entry);
    if (!next) active.store(false);
  });
  if (!ok) {
    active.store(false);
    return std::nullopt;
  }
  return next;
}

template <class DueOf>
std::vector<DueRun> due_by(AppState& state, Clock::time_point limit, const DueOf& due_of) {
  std::vector<DueRun> due;
  (void)state.services.with([&](auto& entries) {
    for (const auto& [id, entry] : entries)
      if (const RunFacts* run = live_run(entry.phase); run && due_of(entry) <= limit)
        due.push_back(DueRun{id, static_cast<pid_t>(run->pid)});
  });
  return due;
}

template <class DueOf, class Round>
boost::asio::awaitable<void> rounds(AppContext ctx, std::atomic<bool> AppState::*active, DueOf due_of, Round round) {
  boost::asio::steady_timer timer(ctx.executor);
  for (;;) {
    const auto next = next_due_or_end(*ctx.state, (*ctx.state).*active, due_of);
    if (!next) co_return;
    timer.expires_at(*next);
    co_await timer.async_wait(boost::asio::use_awaitable);
    const auto due = due_by(*ctx.state, Clock::now() + kGathering, due_of);
    if (due.empty()) continue;
    std::vector<pid_t> sessions;
    sessions.reserve(due.size());
    for (const auto& run : due) sessions.push_back(run.session);
    round(due, sessions);
  }
}

}  // namespace rounds_detail

/// Begins the rounds unless they run (`active` tells): `due_of(entry)` is when a run is next
/// due, and `make_round()` gives the round, called with the runs due and their sessions. The
/// round moves each run's due moment on.
template <class DueOf, class MakeRound>
void ensure_rounds(const AppContext& ctx, std::atomic<bool> AppState::*active, DueOf due_of, MakeRound make_round,
                   const char* what) {
  if (((*ctx.state).*active).exchange(true)) return;
  boost::asio::co_spawn(ctx.executor, rounds_detail::rounds(ctx, active, std::move(due_of), make_round()),
                        ReportFailure(what, [state = ctx.state, active](const std::string&) { ((*state).*active).store(false); }));
}

}  // namespace corvel
