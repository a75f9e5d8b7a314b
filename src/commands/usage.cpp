#include "commands/usage.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/background_task.hpp"
#include "support/process_session.hpp"
#include "support/time_stamp.hpp"

namespace asio = boost::asio;

namespace corvel {
namespace {

using Clock = std::chrono::steady_clock;

struct Due {
  std::string service_id;
  pid_t session = 0;
};

// The moment the first running service falls due, or nothing when none runs; in the second
// case the sampler is marked ended under the same lock a start registers under, so a start
// either is seen here or starts a new sampler.
std::optional<Clock::time_point> next_due_or_end(AppState& state) {
  std::optional<Clock::time_point> next;
  const Status ok = state.children.with([&](auto& children) {
    for (const auto& [id, handle] : children)
      if (handle.service_state.status == ServiceStatus::Running)
        next = next ? std::min(*next, handle.usage.due) : handle.usage.due;
    if (!next) state.sampling.store(false);
  });
  if (!ok) {
    state.sampling.store(false);
    return std::nullopt;
  }
  return next;
}

std::vector<Due> due_by(AppState& state, Clock::time_point limit) {
  std::vector<Due> due;
  (void)state.children.with([&](auto& children) {
    for (const auto& [id, handle] : children)
      if (handle.service_state.status == ServiceStatus::Running && handle.service_state.pid && handle.usage.due <= limit)
        due.push_back(Due{id, static_cast<pid_t>(*handle.service_state.pid)});
  });
  return due;
}

// Turns a session's reading into the run's next sample, measured since its last one.
UsageSample next_sample(const std::string& service_id, RunUsage& book, const SessionUsage& now_usage,
                        Clock::time_point now) {
  const double seconds = std::chrono::duration<double>(now - book.since).count();
  // Time of processes that ended without a reaper in the session leaves the sum: the sum
  // falls, and that interval counts as idle rather than negative.
  const uint64_t ticks = now_usage.cpu_ticks > book.ticks_since ? now_usage.cpu_ticks - book.ticks_since : 0;
  const double cpu =
      seconds > 0 ? static_cast<double>(ticks) / static_cast<double>(clock_ticks_per_second()) / seconds * 100.0 : 0.0;
  book.since = now;
  book.ticks_since = now_usage.cpu_ticks;
  book.due = now + kUsageInterval;
  return UsageSample{service_id, cpu, now_usage.memory_bytes, now_usage.processes, time_stamp_now()};
}

// Keeps and emits the samples of the runs that are still the ones measured. Emitted under the
// lock the exit watcher takes before a run's final status, so no sample comes after it.
void record(const AppContext& ctx, const std::vector<Due>& due, const std::unordered_map<pid_t, SessionUsage>& usage,
            Clock::time_point now) {
  (void)ctx.state->children.with([&](auto& children) {
    for (const auto& run : due) {
      auto it = children.find(run.service_id);
      if (it == children.end() || it->second.service_state.status != ServiceStatus::Running ||
          it->second.service_state.pid != static_cast<uint32_t>(run.session))
        continue;
      const auto found = usage.find(run.session);
      if (found == usage.end() || found->second.processes == 0) {
        // Ending: its watcher reports it. Not due again at once, or the sampler would spin.
        it->second.usage.due = now + kUsageInterval;
        continue;
      }
      RunUsage& book = it->second.usage;
      UsageSample sample = next_sample(run.service_id, book, found->second, now);
      if (book.samples.size() >= kUsageHistoryLimit) book.samples.pop_front();
      book.samples.push_back(sample);
      emit_event(ctx, "service-usage", sample);
    }
  });
}

asio::awaitable<void> sample_usage(AppContext ctx) {
  asio::steady_timer timer(ctx.executor);
  SessionSampler sampler;
  for (;;) {
    const auto next = next_due_or_end(*ctx.state);
    if (!next) co_return;
    timer.expires_at(*next);
    co_await timer.async_wait(asio::use_awaitable);
    const auto due = due_by(*ctx.state, Clock::now() + kGathering);
    if (due.empty()) continue;
    std::vector<pid_t> sessions;
    sessions.reserve(due.size());
    for (const auto& run : due) sessions.push_back(run.session);
    const auto usage = sampler.read(sessions);
    // Measured up to the end of the reading, which took its ticks into account.
    record(ctx, due, usage, Clock::now());
  }
}

}  // namespace

void ensure_usage_sampler(const AppContext& ctx) {
  if (ctx.state->sampling.exchange(true)) return;
  asio::co_spawn(ctx.executor, sample_usage(ctx), ReportFailure("sampling usage", [state = ctx.state](const std::string&) {
                   state->sampling.store(false);
                 }));
}

std::vector<UsageSample> get_service_usage(AppState& state, const std::string& service_id) {
  std::vector<UsageSample> samples;
  (void)state.children.with([&](auto& children) {
    auto it = children.find(service_id);
    if (it != children.end() && it->second.service_state.status == ServiceStatus::Running)
      samples.assign(it->second.usage.samples.begin(), it->second.usage.samples.end());
  });
  return samples;
}

}  // namespace corvel
