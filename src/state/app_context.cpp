#include "state/app_context.hpp"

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
      restart_schedule(settings.restart_schedule) {}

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

}  // namespace corvel
