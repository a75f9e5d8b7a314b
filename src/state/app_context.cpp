/*
 * Wires the core's shared parts into one context and passes service output and events on through
 * it. The constructor takes the settings apart and hooks a handler to the log files, which turns a
 * write failure into a notice for the history and the sink. The free functions are noexcept
 * wrappers: a null sink or null log files makes them do nothing, and whatever the inner call
 * throws is swallowed, so callers carry on either way.
 */
#include "state/app_context.hpp"

#include "support/time_stamp.hpp"

namespace corvel {

AppContext::AppContext(std::shared_ptr<AppState> state, std::shared_ptr<EventSink> sink,
                       boost::asio::any_io_executor executor, CoreSettings settings,
                       boost::asio::any_io_executor output_reader)
    : state(std::move(state)),
      sink(std::move(sink)),
      executor(std::move(executor)),
      output_reader(std::move(output_reader)),
      store(std::move(settings.store)),
      children(std::move(settings.children)),
      stop_grace(settings.stop_grace),
      restart_schedule(settings.restart_schedule),
      log_files(std::move(settings.log_files)),
      session_watch(std::move(settings.session_watch)) {
  // The handler captures copies of the two pointers and not `this`, because it outlives this
  // constructor call and the context itself may be copied or destroyed.
  if (!log_files) return;
  // A file that cannot be written is said once, as a line of the service's own log.
  log_files->on_failure([state = this->state, sink = this->sink](const std::string& service_id, const std::string& os_text) {
    std::vector<std::string> notice{"Log file could not be written: " + os_text};
    const std::string at = time_stamp_now();
    // Kept before it is told, so whoever hears of it finds it among the recent lines.
    if (state) {
      // push_logs moves the strings out of the vector it is given, so the history gets its own
      // copy and `notice` stays whole for the sink.
      std::vector<std::string> kept = notice;
      state->push_logs(service_id, "notice", at, kept);
    }
    if (sink) sink->deliver_logs(LogLines{service_id, "notice", at, notice});
  });
}

void emit_logs(const AppContext& ctx, const LogLines& logs) noexcept {
  if (!ctx.sink || logs.lines.empty()) return;
  try {
    ctx.sink->deliver_logs(logs);
  } catch (...) {
  }
}

void emit_event(const AppContext& ctx, std::string_view event, std::string payload_json) noexcept {
  if (!ctx.sink) return;
  try {
    ctx.sink->deliver(event, std::move(payload_json));
  } catch (...) {
    // Delivery failures are not the emitter's business.
  }
}

void keep_in_log_file(const AppContext& ctx, const std::string& service_id, std::string_view stream,
                      std::string_view timestamp, std::span<const std::string> lines) noexcept {
  if (!ctx.log_files) return;
  try {
    ctx.log_files->append(service_id, stream, timestamp, lines);
  } catch (...) {
  }
}

void keep_run_line(const AppContext& ctx, const std::string& service_id, std::string_view text) noexcept {
  if (!ctx.log_files) return;
  try {
    ctx.log_files->append_run(service_id, time_stamp_now(), text);
  } catch (...) {
  }
}

}  // namespace corvel
