#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "lib/app_context.hpp"

namespace corvel::desktop {

/// The window's event sink. Any thread may deliver; events the page listens to are written at
/// once into batches (JSON arrays of `{"event":…,"payload":…}` in delivery order), and the
/// main loop hands the page one batch per evaluation, so a flood costs one append per event
/// and never one evaluation per event. Events nobody listens to are dropped on arrival.
class EventQueue final : public EventSink {
 public:
  struct Limits {
    /// A batch is closed at this many events or bytes, whichever comes first, so that one
    /// evaluation never hands the page an unbounded array and freezes it.
    size_t max_events = 1000;
    size_t max_bytes = 256 * 1024;
    /// Beyond this many bytes waiting, new events of the droppable kind are dropped: a page
    /// that falls behind a flood, or stopped taking events, costs bounded memory. Other events
    /// (a service's status, the window's own) are always kept: losing one would leave the page
    /// showing a state that no longer holds.
    size_t max_waiting_bytes = 128 * 1024 * 1024;
    std::string_view droppable = "service-log";
  };

  EventQueue() : EventQueue(Limits{}) {}
  explicit EventQueue(Limits limits) : limits_(limits) {}

  void deliver(std::string_view event, std::string payload_json) override;

  /// Sets the wake-up, called once when a batch starts waiting and then not again until
  /// take() has found the queue empty. It runs under the queue's lock and must only hand work
  /// to the main loop. Nullptr (the default) stops wake-ups; events still queue.
  void set_wake(std::function<void()> wake);

  /// The page's subscriptions, by event name.
  void listen(std::string_view event);
  void unlisten(std::string_view event);
  bool listening(std::string_view event) const;
  /// A new page: no subscriptions, nothing waiting.
  void reset();

  /// The oldest waiting batch, or nullopt when none waits.
  std::optional<std::string> take();

  /// Events dropped because too many bytes were waiting.
  size_t dropped() const;

 private:
  void close_open_batch();

  const Limits limits_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  bool wake_pending_ = false;
  std::set<std::string, std::less<>> listened_;
  std::deque<std::string> ready_;
  std::string open_;
  size_t open_events_ = 0;
  size_t waiting_bytes_ = 0;
  size_t dropped_ = 0;
};

}  // namespace corvel::desktop
