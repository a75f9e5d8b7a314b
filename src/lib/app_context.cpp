#include "lib/app_context.hpp"

namespace corvel {

void emit_event(const AppContext& ctx, std::string_view event, std::string payload_json) noexcept {
  if (!ctx.sink) return;
  try {
    ctx.sink->deliver(event, std::move(payload_json));
  } catch (...) {
    // Delivery failures are not the emitter's business.
  }
}

}  // namespace corvel
