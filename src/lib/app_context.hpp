#pragma once
#include <memory>
#include <string>
#include <string_view>

#include <boost/asio/any_io_executor.hpp>

#include "models/models.hpp"
#include "state/app_state.hpp"

namespace corvel {

/// Where core events go. Hosts implement it; deliver may be called from any thread, must not
/// block on the page, and must keep the order of the calls made by one thread.
class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void deliver(std::string_view event, std::string payload_json) = 0;
};

/// What every command handler and background task of the core receives. Cheap to copy.
struct AppContext {
  std::shared_ptr<AppState> state;
  std::shared_ptr<EventSink> sink;
  boost::asio::any_io_executor executor;
};

/// Delivers an already-written compact payload; a failure to deliver is swallowed.
void emit_event(const AppContext& ctx, std::string_view event, std::string payload_json) noexcept;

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
