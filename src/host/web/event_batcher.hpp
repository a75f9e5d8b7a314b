#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/app_context.hpp"

namespace corvel::web {

/// The web host's event sink. Any thread may deliver; events are written at once into
/// transport messages (JSON arrays of `{"event":…,"payload":…}` in delivery order) so that a
/// flood costs one append per event and one socket message per batch. The host takes the
/// finished messages on its own loop when woken.
class EventBatcher final : public EventSink {
 public:
  /// A message is closed once it holds max_events events or max_bytes bytes, whichever comes
  /// first, so that one flush never hands the page an unbounded array.
  struct Limits {
    size_t max_events = 1000;
    size_t max_bytes = 256 * 1024;
    /// Full messages that may wait while the host holds them back for busy clients; reaching
    /// it wakes the host again, so that held-back events stay bounded.
    size_t max_waiting_messages = 8;
  };

  EventBatcher() : EventBatcher(Limits{}) {}
  explicit EventBatcher(Limits limits) : limits_(limits) {}

  void deliver(std::string_view event, std::string payload_json) override;

  /// Sets the wake-up called when events start waiting, and again when max_waiting_messages
  /// full messages wait although the host has not taken them yet. It runs under the batcher's lock and
  /// must only hand work to the host's loop. Events delivered while no wake-up is set, or
  /// while nobody listens, are dropped.
  void attach(std::function<void()> wake);
  /// Removes the wake-up; once it returns the old one is never called again.
  void detach();
  void set_listening(bool listening) { listening_.store(listening, std::memory_order_relaxed); }

  const Limits& limits() const { return limits_; }
  /// How many full messages wait, not counting the one still open.
  size_t ready_messages();

  /// The waiting messages, oldest first. The next delivery wakes the host again.
  std::vector<std::string> take();

 private:
  void close_open_message();

  const Limits limits_;
  std::atomic<bool> listening_{false};
  std::mutex mutex_;
  std::function<void()> wake_;
  bool wake_pending_ = false;
  std::vector<std::string> ready_;
  std::string open_;
  size_t open_events_ = 0;
};

}  // namespace corvel::web
