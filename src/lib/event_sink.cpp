/*
 * Turns a batch of log lines into one "service-log" event per line, and passes events and batches
 * on to two sinks in order.
 */
#include "lib/event_sink.hpp"

#include "models/models.hpp"

namespace corvel {

void EventSink::deliver_logs(const LogLines& logs) {
  for (const auto& line : logs.lines) {
    std::string json;
    json.reserve(line.size() + logs.service_id.size() + 96);
    append_compact(json, LogPayload{std::string(logs.service_id), line, std::string(logs.stream),
                                    std::string(logs.timestamp)});
    deliver("service-log", std::move(json));
  }
}

void EventTee::deliver(std::string_view event, std::string payload_json) {
  first_->deliver(event, payload_json);
  second_->deliver(event, std::move(payload_json));
}

// Hands the batch over whole, so each sink can use its own `deliver_logs`.
void EventTee::deliver_logs(const LogLines& logs) {
  first_->deliver_logs(logs);
  second_->deliver_logs(logs);
}

}  // namespace corvel
