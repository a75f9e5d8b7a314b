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
  store_logs(payloads, false);
}

void AppState::keep_logs(std::vector<LogPayload>& payloads) {
  store_logs(payloads, true);
  payloads.clear();
}

void AppState::store_logs(std::vector<LogPayload>& payloads, bool take) {
  if (payloads.empty()) return;
  logs.with([&](auto& map) {
    std::deque<LogPayload>* queue = nullptr;
    std::string queue_id;
    for (auto& p : payloads) {
      if (!queue || queue_id != p.service_id) {
        queue = &map[p.service_id];
        queue_id = p.service_id;
      }
      // A copy when the caller still emits its payloads after storing them.
      append_bounded(*queue, take ? std::move(p) : LogPayload(p));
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
