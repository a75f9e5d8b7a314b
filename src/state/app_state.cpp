#include "state/app_state.hpp"

namespace corvel {
namespace {

void append_bounded(std::deque<LogPayload>& queue, LogPayload&& payload) {
  if (queue.size() >= kLogHistoryLimit) queue.pop_front();
  queue.push_back(std::move(payload));
}

}  // namespace

void AppState::push_log(LogPayload payload) {
  logs.with([&](auto& map) { append_bounded(map[payload.service_id], std::move(payload)); });
}

void AppState::push_logs(std::vector<LogPayload>& payloads) {
  if (payloads.empty()) return;
  logs.with([&](auto& map) {
    std::deque<LogPayload>* queue = nullptr;
    const std::string* queue_id = nullptr;
    for (auto& p : payloads) {
      if (!queue_id || *queue_id != p.service_id) {
        queue = &map[p.service_id];
        queue_id = &p.service_id;
      }
      // Copy: the caller still emits every payload after storing it.
      append_bounded(*queue, LogPayload(p));
    }
  });
}

std::vector<LogPayload> AppState::recent_logs(const std::string& service_id) {
  std::vector<LogPayload> copy;
  logs.with([&](auto& map) {
    auto it = map.find(service_id);
    if (it != map.end()) copy.assign(it->second.begin(), it->second.end());
  });
  return copy;
}

}  // namespace corvel
