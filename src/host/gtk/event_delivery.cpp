#include "host/gtk/event_delivery.hpp"

#include <algorithm>

#include "host/gtk/bridge_message.hpp"
#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"

namespace corvel::desktop {
namespace {

// One batch on its way at a time, and the next only once the page says it has run the last and
// drawn a frame since: a flood goes at the pace the page takes it, and a call's answer finds the
// page free instead of behind a queue of batches. What the page cannot take meanwhile waits in
// the outbox, which skips and counts a service's oldest lines beyond its bound. A page that does
// not say so in time (one that draws no frames) gets the next batch anyway.
constexpr guint kLongestWaitMs = 250;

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
  stop_waiting();
}

void EventDelivery::reset() {
  queue_->reset();
  sent_ = 0;
  confirmed_ = 0;
  stop_waiting();
}

void EventDelivery::drain() {
  if (evaluating_ || view_ == nullptr || wait_timer_ != 0) return;
  auto batch = queue_->take();
  if (!batch) return;  // the outbox wakes us when something comes
  evaluating_ = true;
  ++sent_;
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
  if (confirmed_ >= sent_) {
    drain();
    return;
  }
  wait_timer_ = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kLongestWaitMs,
      +[](gpointer data) -> gboolean {
        if (auto self = static_cast<std::weak_ptr<EventDelivery>*>(data)->lock()) {
          self->wait_timer_ = 0;
          self->drain();
        }
        return G_SOURCE_REMOVE;
      },
      give(std::make_unique<std::weak_ptr<EventDelivery>>(weak_from_this())),
      destroy_given<std::weak_ptr<EventDelivery>>);
}

void EventDelivery::page_ready(std::uint64_t batches) {
  confirmed_ = std::max(confirmed_, std::min(batches, sent_));
  if (wait_timer_ == 0 || confirmed_ < sent_) return;
  stop_waiting();
  drain();
}

void EventDelivery::stop_waiting() {
  if (wait_timer_ != 0) g_source_remove(wait_timer_);
  wait_timer_ = 0;
}

}  // namespace corvel::desktop
