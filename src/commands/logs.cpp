/*
 * Serves log requests from two sources: the recent lines held in the running state and, when
 * ctx.log_files is set, the log files. The stored projects decide which services count: clearing
 * needs a stored service, earlier runs are looked up for stored services only, and the files of
 * the rest are removed. If the store cannot be read, no file is deleted.
 */
#include "commands/logs.hpp"

#include <algorithm>
#include <unordered_set>

#include "commands/process.hpp"
#include "commands/storage.hpp"
#include "state/service_registry.hpp"

namespace corvel {

std::vector<LogPayload> get_recent_logs(AppState& state, const std::string& service_id) {
  return state.recent_logs(service_id);
}

LogHistoryPage get_log_history(const AppContext& ctx, const std::string& service_id,
                               const std::optional<std::string>& before, std::optional<uint32_t> limit) {
  if (!ctx.log_files) return {};
  // An absent limit takes the default before clamping, so a given 0 still asks for 1 line and a
  // value above the top is cut to it.
  const size_t wanted = std::clamp<size_t>(limit.value_or(kLogHistoryPageDefault), 1, kLogHistoryPageMost);
  return ctx.log_files->history(service_id, before, wanted);
}

Status clear_log(const AppContext& ctx, const std::string& service_id) {
  if (auto service = find_service(*ctx.store, service_id); !service) return fail(service.error());
  ctx.state->clear_logs(service_id);
  if (ctx.log_files) ctx.log_files->remove(service_id);
  return done();
}

Expected<std::vector<ServiceState>> service_states_with_earlier_runs(const AppContext& ctx) {
  auto states = list_service_states(*ctx.state);
  if (!states || !ctx.log_files) return states;
  auto projects = read_db(*ctx.store);
  // The states of this run of the program stand without the files'.
  if (!projects) return states;
  std::unordered_set<std::string> known;
  for (const auto& state : *states) known.insert(state.service_id);
  for (const auto& project : *projects)
    for (const auto& service : project.services) {
      // A state from this run wins, so no service gets a second entry from its file.
      if (known.contains(service.id)) continue;
      if (auto line = ctx.log_files->last_run_line(service.id))
        if (auto earlier = state_of_run_line(service.id, *line)) states->push_back(std::move(*earlier));
    }
  return states;
}

void forget_removed_logs(const AppContext& ctx) {
  if (!ctx.log_files) return;
  auto projects = read_db(*ctx.store);
  // Going on with an empty set would make remove_all_but delete the files of every service.
  if (!projects) return;
  std::unordered_set<std::string> stored;
  for (const auto& project : *projects)
    for (const auto& service : project.services) stored.insert(service.id);
  ctx.log_files->remove_all_but(stored);
}

}  // namespace corvel
