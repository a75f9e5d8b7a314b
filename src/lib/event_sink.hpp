#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace corvel {

/// The lines one read of a service's output gave, in order, all taken at one moment.
struct LogLines {
  std::string_view service_id;
  std::string_view stream;
  std::string_view timestamp;
  std::span<const std::string> lines;
};

/// Where core events go. Hosts implement it; its calls may come from any thread, must not
/// block on the page, and must keep the order of the calls made by one thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(std::string_view event, std::string payload_json) = 0;
  /// Output lines, which come in floods. By default one "service-log" event per line; a host
  /// overrides it to carry them as groups and to skip lines a page cannot take.
  virtual void deliver_logs(const LogLines& logs);
};

/// Hands every event to each of its sinks, in the order they were given.
class EventTee final : public EventSink {
 public:
  EventTee(std::shared_ptr<EventSink> first, std::shared_ptr<EventSink> second)
      : first_(std::move(first)), second_(std::move(second)) {}
  void deliver(std::string_view event, std::string payload_json) override;
  void deliver_logs(const LogLines& logs) override;

 private:
  std::shared_ptr<EventSink> first_;
  std::shared_ptr<EventSink> second_;
};

}  // namespace corvel
