#include "commands/usage.hpp"

#include <algorithm>
#include <optional>
#include <utility>

#include "commands/run_rounds.hpp"
#include "support/process_session.hpp"
#include "support/time_stamp.hpp"

namespace corvel {
namespace {

using Clock = std::chrono::steady_clock;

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
void record(const AppContext& ctx, const std::vector<DueRun>& due, const std::unordered_map<pid_t, SessionUsage>& usage,
            Clock::time_point now) {
  (void)ctx.state->services.with([&](auto& entries) {
    for (const auto& run : due) {
      ServiceEntry* handle = running_run(entries, run.service_id, run.session);
      if (!handle) continue;
      const auto found = usage.find(run.session);
      if (found == usage.end() || found->second.processes == 0) {
        // Ending: its watcher reports it. Not due again at once, or the sampler would spin.
        handle->usage.due = now + kUsageInterval;
        continue;
      }
      RunUsage& book = handle->usage;
      UsageSample sample = next_sample(run.service_id, book, found->second, now);
      if (book.samples.size() >= kUsageHistoryLimit) book.samples.pop_front();
      book.samples.push_back(sample);
      emit_event(ctx, "service-usage", sample);
    }
  });
}

}  // namespace

void ensure_usage_sampler(const AppContext& ctx) {
  ensure_rounds(
      ctx, &AppState::sampling, [](const ServiceEntry& entry) { return entry.usage.due; },
      [ctx] {
        // Kept from round to round: it remembers each process's share.
        return [ctx, sampler = std::make_shared<SessionSampler>()](const std::vector<DueRun>& due,
                                                                   const std::vector<pid_t>& sessions) {
          const auto usage = sampler->read(sessions);
          // Measured up to the end of the reading, which took its ticks into account.
          record(ctx, due, usage, Clock::now());
        };
      },
      "sampling usage");
}

std::vector<UsageSample> get_service_usage(AppState& state, const std::string& service_id) {
  std::vector<UsageSample> samples;
  (void)state.services.with([&](auto& entries) {
    auto it = entries.find(service_id);
    if (it != entries.end() && live_run(it->second.phase))
      samples.assign(it->second.usage.samples.begin(), it->second.usage.samples.end());
  });
  return samples;
}

}  // namespace corvel
