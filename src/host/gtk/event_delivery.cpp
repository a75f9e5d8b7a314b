#include "host/gtk/event_delivery.hpp"

#include <algorithm>

#include "host/gtk/bridge_message.hpp"
#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"

namespace corvel::desktop {
namespace {

// One batch on its way at a time, so a call's answer waits behind one batch at most; after each,
// the page is left alone for half as long as the batch took (at most 50 ms), so a flood leaves it
// time for frames and answers. What the page cannot take meanwhile waits in the outbox, which
// skips and counts a service's oldest lines beyond its bound.
constexpr gint64 kLongestRestUs = 50'000;

}  // namespace

std::shared_ptr<EventDelivery> EventDelivery::create() {
  return std::shared_ptr<EventDelivery>(new EventDelivery());
}

EventDelivery::~EventDelivery() { stop(); }

void EventDelivery::start(WebKitWebView* view) {
  view_ = view;
  queue_->set_wake([weak = weak_from_this()] {
    on_main([weak] {
      if (auto self = weak.lock()) self->drain();
    });
  });
}

void EventDelivery::stop() {
  queue_->set_wake(nullptr);
  if (rest_timer_ != 0) g_source_remove(rest_timer_);
  rest_timer_ = 0;
}

void EventDelivery::drain() {
  if (evaluating_ || view_ == nullptr || rest_timer_ != 0) return;
  if (g_get_monotonic_time() < rest_until_us_) {
    drain_after_rest();
    return;
  }
  auto batch = queue_->take();
  if (!batch) return;  // the outbox wakes us when something comes
  evaluating_ = true;
  evaluation_started_us_ = g_get_monotonic_time();
  const std::string script = delivery_script(*batch);
  webkit_web_view_evaluate_javascript(
      view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
      +[](GObject* object, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        { Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error)); }
        if (error != nullptr) g_error_free(error);  // the page went away meanwhile: nothing to do
        if (auto self = take<std::weak_ptr<EventDelivery>>(data)->lock()) self->evaluated();
      },
      give(std::make_unique<std::weak_ptr<EventDelivery>>(weak_from_this())));
}

void EventDelivery::evaluated() {
  evaluating_ = false;
  const gint64 now = g_get_monotonic_time();
  rest_until_us_ = now + std::min((now - evaluation_started_us_) / 2, kLongestRestUs);
  drain();
}

void EventDelivery::drain_after_rest() {
  const gint64 wait_us = std::max<gint64>(rest_until_us_ - g_get_monotonic_time(), 0);
  rest_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, static_cast<guint>((wait_us + 999) / 1000),
      +[](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<EventDelivery>*>(data)->lock()) {
          self->rest_timer_ = 0;
          self->drain();
        }
        return G_SOURCE_REMOVE;
      },
      give(std::make_unique<std::weak_ptr<EventDelivery>>(weak_from_this())),
      destroy_given<std::weak_ptr<EventDelivery>>);
}

}  // namespace corvel::desktop
