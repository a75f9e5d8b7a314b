/*
 * Keeps a bounded history of output lines per service, in a map reached through the `with` call of
 * its lock. Writers build the shared stream and time stamp before taking the lock, then append;
 * readers get copies, so nothing returned points into the map. The result of each `with` is
 * discarded, which makes a failed lock look like an empty history.
 */
#include "state/app_state.hpp"

namespace corvel {
namespace {

// Dropping before adding keeps the queue at kLogHistoryLimit or below: the 1001st line pushes out
// the first.
void append_bounded(std::deque<KeptLine>& queue, KeptLine&& line) {
  if (queue.size() >= kLogHistoryLimit) queue.pop_front();
  queue.push_back(std::move(line));
}

}  // namespace

void AppState::push_log(LogPayload payload) {
  auto origin = std::make_shared<const KeptLine::Origin>(KeptLine::Origin{std::move(payload.stream), std::move(payload.timestamp)});
  (void)logs.with([&](auto& map) {
    append_bounded(map[payload.service_id], KeptLine{std::move(origin), std::move(payload.line)});
  });
}

void AppState::push_logs(const std::string& service_id, const std::string& stream, const std::string& timestamp,
                         std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // Only the newest lines of a long read can stay in the history.
  const size_t first = lines.size() > kLogHistoryLimit ? lines.size() - kLogHistoryLimit : 0;
  auto origin = std::make_shared<const KeptLine::Origin>(KeptLine::Origin{stream, timestamp});
  (void)logs.with([&](auto& map) {
    auto& queue = map[service_id];
    // For 1500 lines `first` is 500, so lines[500] to lines[1499] are moved out; the skipped ones
    // stay in the caller's vector.
    for (size_t i = first; i < lines.size(); ++i) append_bounded(queue, KeptLine{origin, std::move(lines[i])});
  });
}

void AppState::clear_logs(const std::string& service_id) {
  (void)logs.with([&](auto& map) { map.erase(service_id); });
}

std::vector<LogPayload> AppState::recent_logs(const std::string& service_id) {
  std::vector<LogPayload> copy;
  (void)logs.with([&](auto& map) {
    // find, not operator[], so asking about an unknown service leaves no empty entry behind.
    auto it = map.find(service_id);
    if (it == map.end()) return;
    copy.reserve(it->second.size());
    for (const KeptLine& kept : it->second)
      copy.push_back(LogPayload{service_id, kept.text, kept.origin->stream, kept.origin->timestamp});
  });
  return copy;
}

}  // namespace corvel
