#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/event_sink.hpp"

namespace corvel::host {

/// What one page has yet to receive. Any thread may add; the host takes batches whenever its
/// page can take one, so what waits is here and nowhere else, where it can be bounded:
/// - events (a service's status, the window's own) always wait, in emission order;
/// - a service's output lines wait up to `max_waiting_lines` (or bytes); beyond that its oldest
///   waiting lines are skipped and the page is told how many, next to the lines that followed.
///
/// A batch is a JSON array, in emission order, of events `{"event":name,"payload":p}` and line
/// groups `{"log":{"serviceId","stream","timestamp","lines":[…],"skipped":n}}` (`skipped` only
/// when lines were skipped just before these).
class EventOutbox final : public EventSink {
 public:
  struct Limits {
    /// A batch is closed once it holds this many bytes, so one batch never freezes a page.
    size_t max_batch_bytes = 256 * 1024;
    /// Per service: as many lines as a log view keeps, and a byte bound for very long lines.
    size_t max_waiting_lines = 2000;
    size_t max_waiting_line_bytes = 8 * 1024 * 1024;
  };

  EventOutbox() : EventOutbox(Limits{}) {}
  explicit EventOutbox(Limits limits);
  ~EventOutbox() override;

  void deliver(std::string_view event, std::string payload_json) override;
  void deliver_logs(const LogLines& logs) override;

  /// The page's subscriptions, by event name; output lines go with "service-log". A page that
  /// sorts events out itself listens to all.
  void listen(std::string_view event);
  void unlisten(std::string_view event);
  void listen_all();
  bool listening(std::string_view event) const;
  /// A new page: no subscriptions, nothing waiting.
  void reset();

  /// Called when something starts waiting after take() found nothing, and not again until it
  /// does. It runs under the outbox's lock and must only hand work to the host's loop.
  void set_wake(std::function<void()> wake);

  /// The next batch, or nullopt when nothing waits.
  std::optional<std::string> take();

  /// Output lines skipped so far, over all services.
  uint64_t skipped_lines() const;
  /// Bytes of events and lines waiting now.
  size_t waiting_bytes() const;

 private:
  struct Group;
  struct ServiceQueue;
  struct Entry {
    std::string event;              // a whole event, or empty for a group
    std::unique_ptr<Group> group;   // null for an event
  };

  bool listening_locked(std::string_view event) const;
  /// Skips up to `count` of the service's oldest waiting lines.
  void skip_oldest_lines(ServiceQueue& service, size_t count);
  void wake_locked();
  void drop_dead_entries();
  void write_group(std::string& out, Group& group, size_t budget);

  const Limits limits_;
  mutable std::mutex mutex_;
  std::function<void()> wake_;
  bool wake_pending_ = false;
  bool listen_all_ = false;
  std::set<std::string, std::less<>> listened_;
  std::deque<Entry> queue_;
  size_t dead_entries_ = 0;
  std::unordered_map<std::string, std::unique_ptr<ServiceQueue>> services_;
  size_t waiting_bytes_ = 0;
  uint64_t skipped_ = 0;
};

/// Hands every event to each outbox attached now: one per page of the web host.
class EventFanout final : public EventSink {
 public:
  void deliver(std::string_view event, std::string payload_json) override;
  void deliver_logs(const LogLines& logs) override;
  void attach(std::shared_ptr<EventOutbox> outbox);
  void detach(const EventOutbox* outbox);
  size_t attached() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventOutbox>> outboxes_;
};

}  // namespace corvel::host
