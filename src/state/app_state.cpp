#include "state/app_state.hpp"

namespace corvel {
namespace {

void append_bounded(std::deque<LogPayload>& queue, LogPayload&& payload) {
  if (queue.size() >= kLogHistoryLimit) queue.pop_front();
  queue.push_back(std::move(payload));
}

}  // namespace

void AppState::push_log(LogPayload payload) {
  (void)logs.with([&](auto& map) { append_bounded(map[payload.service_id], std::move(payload)); });
}

void AppState::push_logs(const std::string& service_id, const std::string& stream, const std::string& timestamp,
                         std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // Only the newest lines of a long read can stay in the history.
  const size_t first = lines.size() > kLogHistoryLimit ? lines.size() - kLogHistoryLimit : 0;
  (void)logs.with([&](auto& map) {
    auto& queue = map[service_id];
    for (size_t i = first; i < lines.size(); ++i)
      append_bounded(queue, LogPayload{service_id, std::move(lines[i]), stream, timestamp});
  });
}

std::vector<LogPayload> AppState::recent_logs(const std::string& service_id) {
  std::vector<LogPayload> copy;
  (void)logs.with([&](auto& map) {
    auto it = map.find(service_id);
    if (it != map.end()) copy.assign(it->second.begin(), it->second.end());
  });
  return copy;
}

}  // namespace corvel
