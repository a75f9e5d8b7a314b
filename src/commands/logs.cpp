#include "commands/logs.hpp"

namespace corvel {

Expected<std::vector<ServiceState>> list_running(AppState& state) {
  std::vector<ServiceState> states;
  const Status ok = state.children.with([&](auto& children) {
    states.reserve(children.size());
    for (const auto& [id, handle] : children)
      // A start in progress holds its id reserved but is not running yet; a restart that waits
      // is listed, so that a page that comes later learns of it.
      if (handle.service_state.status == ServiceStatus::Running || restart_pending(handle))
        states.push_back(handle.service_state);
  });
  if (!ok) return fail(ok.error());
  return states;
}

std::vector<LogPayload> get_recent_logs(AppState& state, const std::string& service_id) {
  return state.recent_logs(service_id);
}

}  // namespace corvel
