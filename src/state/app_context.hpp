#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "models/models.hpp"
#include "state/app_state.hpp"
#include "state/core_settings.hpp"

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

/// What every command handler and background task of the core receives. Cheap to copy.
struct AppContext {
  AppContext() = default;
  AppContext(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> sink, boost::asio::any_io_executor executor,
             CoreSettings settings, boost::asio::any_io_executor output_reader = {});

  std::shared_ptr<AppState> state;
  std::shared_ptr<EventSink> sink;
  boost::asio::any_io_executor executor;
  /// Where services' output is read, when not on `executor`. Nothing that starts a process
  /// runs there: a child would inherit its thread's lower priority.
  boost::asio::any_io_executor output_reader;
  std::shared_ptr<ProjectStore> store;
  std::shared_ptr<const ChildEnvironment> children;
  std::chrono::milliseconds stop_grace = kDefaultStopGrace;
  RestartSchedule restart_schedule{};
};

/// Delivers an already-written compact payload; a failure to deliver is swallowed.
void emit_event(const AppContext& ctx, std::string_view event, std::string payload_json) noexcept;

/// Delivers output lines; a failure to deliver is swallowed.
void emit_logs(const AppContext& ctx, const LogLines& logs) noexcept;

template <class Record>
void emit_event(const AppContext& ctx, std::string_view event, const Record& payload) noexcept {
  std::string json;
  try {
    json = to_compact(payload);
  } catch (...) {
    return;
  }
  emit_event(ctx, event, std::move(json));
}

}  // namespace corvel
