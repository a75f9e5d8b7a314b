#pragma once
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "lib/event_sink.hpp"
#include "models/models.hpp"
#include "state/app_state.hpp"
#include "state/core_settings.hpp"

namespace corvel {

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
  std::shared_ptr<LogFiles> log_files;
  /// Told of every service session as it starts and ends; may be null.
  std::shared_ptr<SessionWatch> session_watch;
};

/// Delivers an already-written compact payload; a failure to deliver is swallowed.
void emit_event(const AppContext& ctx, std::string_view event, std::string payload_json) noexcept;

/// Delivers output lines; a failure to deliver is swallowed.
void emit_logs(const AppContext& ctx, const LogLines& logs) noexcept;

/// Keeps captured lines in the service's log file; a file that cannot be written is said once,
/// as a notice line (see the constructor), and the lines still go everywhere else.
void keep_in_log_file(const AppContext& ctx, const std::string& service_id, std::string_view stream,
                      std::string_view timestamp, std::span<const std::string> lines) noexcept;

/// Keeps a run line ("run started: …") in the service's log file, as keep_in_log_file does.
void keep_run_line(const AppContext& ctx, const std::string& service_id, std::string_view text) noexcept;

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
