#include "commands/logs.hpp"

namespace corvel {

std::vector<LogPayload> get_recent_logs(AppState& state, const std::string& service_id) {
  return state.recent_logs(service_id);
}

}  // namespace corvel
