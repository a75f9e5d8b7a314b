#pragma once
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/common/event_outbox.hpp"

namespace corvel::desktop {

/// Events for the page, from the core (any thread) and from the window: the page's
/// subscriptions, the outbox that batches and bounds what it listens to, and the hand-over of
/// each batch to the page's bridge by evaluating the delivery script in the view. Main thread only, but
/// for sink(), whose events any thread may deliver.
class EventDelivery : public std::enable_shared_from_this<EventDelivery> {
 public:
  static std::shared_ptr<EventDelivery> create();
  ~EventDelivery();
  EventDelivery(const EventDelivery&) = delete;
  EventDelivery& operator=(const EventDelivery&) = delete;

  /// Where the core's events go.
  std::shared_ptr<EventSink> sink() const { return queue_; }

  /// Starts handing batches to the view's page.
  void start(WebKitWebView* view);
  /// The view is going away: nothing more is handed to it.
  void drop_view() { view_ = nullptr; }
  /// No more wake-ups on the main loop; events still queue.
  void stop();

  /// An event of the window's own.
  void emit(std::string_view event, std::string payload) { queue_->deliver(event, std::move(payload)); }

  /// The page's subscriptions, by event name.
  void listen(std::string_view event) { queue_->listen(event); }
  void unlisten(std::string_view event) { queue_->unlisten(event); }
  bool listening(std::string_view event) const { return queue_->listening(event); }
  /// A new document: the old one's subscriptions and waiting events go with it.
  void reset();

  /// The page has run its first `batches` batches and drawn a frame since.
  void page_ready(std::uint64_t batches);

 private:
  EventDelivery() = default;
  void drain();
  void evaluated();
  void stop_waiting();

  std::shared_ptr<host::EventOutbox> queue_ = std::make_shared<host::EventOutbox>();
  WebKitWebView* view_ = nullptr;
  bool evaluating_ = false;
  // Batches handed to the current document, and how many of them it has said it is done with.
  std::uint64_t sent_ = 0;
  std::uint64_t confirmed_ = 0;
  // While set, the last batch waits for the page's word, up to a time limit.
  guint wait_timer_ = 0;
};

}  // namespace corvel::desktop
