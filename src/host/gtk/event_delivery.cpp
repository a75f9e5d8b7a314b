#include "host/gtk/event_delivery.hpp"

#include "host/gtk/bridge_message.hpp"
#include "host/gtk/gobject_ref.hpp"
#include "host/gtk/main_loop.hpp"

namespace corvel::desktop {
namespace {

constexpr int kEvaluationsInFlight = 2;

}  // namespace

std::shared_ptr<EventDelivery> EventDelivery::create() {
  return std::shared_ptr<EventDelivery>(new EventDelivery());
}

EventDelivery::~EventDelivery() { queue_->set_wake(nullptr); }

void EventDelivery::start(WebKitWebView* view) {
  view_ = view;
  queue_->set_wake([weak = weak_from_this()] {
    on_main([weak] {
      if (auto self = weak.lock()) self->drain();
    });
  });
}

void EventDelivery::stop() { queue_->set_wake(nullptr); }

void EventDelivery::drain() {
  // At most two evaluations on their way: one running in the page while the next one
  // travels, and none beyond, so the page keeps drawing frames between batches in a flood.
  while (evaluating_ < kEvaluationsInFlight && view_ != nullptr) {
    auto batch = queue_->take();
    if (!batch) return;
    ++evaluating_;
    const std::string script = delivery_script(*batch);
    webkit_web_view_evaluate_javascript(
        view_, script.data(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        +[](GObject* object, GAsyncResult* result, gpointer data) {
          GError* error = nullptr;
          { Ref<JSCValue> value(webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(object), result, &error)); }
          if (error != nullptr) g_error_free(error);  // the page went away meanwhile: nothing to do
          auto self = take<std::weak_ptr<EventDelivery>>(data)->lock();
          if (!self) return;
          --self->evaluating_;
          self->drain();
        },
        give(std::make_unique<std::weak_ptr<EventDelivery>>(weak_from_this())));
  }
}

}  // namespace corvel::desktop
