/*
 * Queues events and log lines for one page and turns them into JSON batches on demand. Events and
 * reads share one queue in arrival order, and each read is also linked from its service's list, so
 * a service over its bounds drops its oldest lines without a search. A read skipped to its end
 * stays queued as a dead entry until take() meets it or a sweep removes it. One mutex guards all
 * of an outbox's state, and the line and byte counters must change together with the lines they
 * count.
 */
#include "host/common/event_outbox.hpp"

#include <algorithm>

#include "support/json.hpp"

namespace corvel::host {
namespace {

// What a waiting line costs beyond its text: roughly its quotes and separator on the wire.
constexpr size_t kLineOverhead = 4;

}  // namespace

// `groups` only borrows: the entries of `queue_` own the groups, in the same order.
// `unreported_skips` gathers until the next group written for this service carries it.
struct EventOutbox::ServiceQueue {
  std::string id;
  std::deque<Group*> groups;  // groups with lines still waiting, oldest first
  size_t lines = 0;
  size_t bytes = 0;
  uint64_t unreported_skips = 0;
};

// One read's lines, back to back in one buffer: a flood costs an allocation per read, not per
// line. Lines leave from the front only (sent or skipped), so only a service's oldest group is
// ever partly gone, and a group lets go of its buffer once it is all gone.
struct EventOutbox::Group {
  ServiceQueue* service;
  std::string stream;
  std::string timestamp;
  std::string text;
  std::vector<size_t> ends;  // where each line ends in `text`
  size_t count = 0;          // the lines; kept apart, as `ends` goes with the buffer when done
  size_t next = 0;  // the lines before it were sent or skipped
  bool done() const { return next == count; }
  size_t begin(size_t i) const { return i == 0 ? 0 : ends[i - 1]; }
  std::string_view line(size_t i) const { return std::string_view(text).substr(begin(i), ends[i] - begin(i)); }
  /// What lines [from, to) cost while they wait.
  size_t cost(size_t from, size_t to) const {
    // With those lines cost(1, 3) is 11 - 3 + 2 * 4 = 16. An empty range is answered first, as
    // `ends[to - 1]` has no element for to = 0.
    return to == from ? 0 : ends[to - 1] - begin(from) + (to - from) * kLineOverhead;
  }
  void release_if_done() {
    if (!done()) return;
    // Swapping gives the memory back; clear() would keep the capacity while the dead entry stays
    // queued.
    std::string().swap(text);
    std::vector<size_t>().swap(ends);
  }
};

EventOutbox::EventOutbox(Limits limits) : limits_(limits) {}
// Defined here because destroying the queue needs Group and ServiceQueue complete.
EventOutbox::~EventOutbox() = default;

bool EventOutbox::listening_locked(std::string_view event) const {
  return listen_all_ || listened_.contains(event);
}

void EventOutbox::wake_locked() {
  if (!wake_pending_ && wake_) {
    // Stays set until take() empties the queue, so a burst makes one call. `mutex_` is held and
    // not recursive: a callback that calls back into the outbox would deadlock.
    wake_pending_ = true;
    wake_();
  }
}

void EventOutbox::deliver(std::string_view event, std::string payload_json) {
  std::lock_guard guard(mutex_);
  if (!listening_locked(event)) return;
  std::string text;
  text.reserve(event.size() + payload_json.size() + 24);
  text += "{\"event\":";
  append_json_string(text, event);
  text += ",\"payload\":";
  text += payload_json.empty() ? std::string_view("null") : std::string_view(payload_json);
  text += '}';
  waiting_bytes_ += text.size();
  queue_.push_back(Entry{std::move(text), nullptr});
  wake_locked();
}

void EventOutbox::deliver_logs(const LogLines& logs) {
  if (logs.lines.empty()) return;
  std::lock_guard guard(mutex_);
  if (!listening_locked("service-log")) return;
  auto& slot = services_[std::string(logs.service_id)];
  if (!slot) slot = std::make_unique<ServiceQueue>(ServiceQueue{std::string(logs.service_id), {}, 0, 0, 0});
  ServiceQueue& service = *slot;

  // A read longer than what may wait skips everything older as well: those lines are older still.
  size_t first = 0;
  if (logs.lines.size() > limits_.max_waiting_lines) {
    // With a bound of 4, one line waiting and a read of 6, `first` is 2 and the next group reports
    // 3 skipped. These two never enter a group, so they are counted by hand.
    first = logs.lines.size() - limits_.max_waiting_lines;
    skip_oldest_lines(service, service.lines);
    service.unreported_skips += first;
    skipped_ += first;
  }
  auto group = std::make_unique<Group>();
  group->service = &service;
  group->stream = logs.stream;
  group->timestamp = logs.timestamp;
  const auto kept = logs.lines.subspan(first);
  size_t text_bytes = 0;
  for (const auto& line : kept) text_bytes += line.size();
  group->text.reserve(text_bytes);
  group->ends.reserve(kept.size());
  for (const auto& line : kept) {
    group->text += line;
    group->ends.push_back(group->text.size());
  }
  group->count = kept.size();
  const size_t bytes = group->cost(0, group->count);
  service.lines += group->count;
  service.bytes += bytes;
  waiting_bytes_ += bytes;
  service.groups.push_back(group.get());
  queue_.push_back(Entry{std::string(), std::move(group)});
  // Lines are trimmed first, then bytes one line at a time; the byte bound stops at the last line,
  // so a single oversized line still goes.
  if (service.lines > limits_.max_waiting_lines) skip_oldest_lines(service, service.lines - limits_.max_waiting_lines);
  while (service.bytes > limits_.max_waiting_line_bytes && service.lines > 1) skip_oldest_lines(service, 1);
  // Without this, a page that never takes would let dead entries pile up. Waiting until they
  // outnumber the live ones keeps the full scan rare.
  if (dead_entries_ > 64 && dead_entries_ > queue_.size() / 2) drop_dead_entries();
  wake_locked();
}

void EventOutbox::skip_oldest_lines(ServiceQueue& service, size_t count) {
  while (count > 0 && !service.groups.empty()) {
    Group& oldest = *service.groups.front();
    const size_t n = std::min(count, oldest.count - oldest.next);
    // Priced before `next` moves and while `ends` still exists, by the formula that added it, so
    // the counters come back to zero.
    const size_t cost = oldest.cost(oldest.next, oldest.next + n);
    oldest.next += n;
    count -= n;
    service.bytes -= cost;
    waiting_bytes_ -= cost;
    service.lines -= n;
    service.unreported_skips += n;
    skipped_ += n;
    if (oldest.done()) {
      oldest.release_if_done();
      service.groups.pop_front();
      ++dead_entries_;
    }
  }
}

void EventOutbox::drop_dead_entries() {
  // These groups have already left their service's list, so no pointer to them remains.
  std::erase_if(queue_, [](const Entry& e) { return e.group && e.group->done(); });
  dead_entries_ = 0;
}

void EventOutbox::write_group(std::string& out, Group& group, size_t budget) {
  ServiceQueue& service = *group.service;
  // Taken before the group's opening is written, so the opening counts against the budget too.
  const size_t limit = out.size() + budget;
  out += "{\"log\":{\"serviceId\":";
  append_json_string(out, service.id);
  out += ",\"stream\":";
  append_json_string(out, group.stream);
  out += ",\"timestamp\":";
  append_json_string(out, group.timestamp);
  if (service.unreported_skips > 0) {
    // This is the service's oldest waiting group: the skipped lines came just before it.
    out += ",\"skipped\":";
    // Zeroed as it is written, so the rest of a split group does not repeat the count.
    out += std::to_string(std::exchange(service.unreported_skips, 0));
  }
  out += ",\"lines\":[";
  bool first = true;
  const size_t from = group.next;
  while (!group.done() && (first || out.size() < limit)) {
    if (!first) out += ',';
    first = false;
    append_json_string(out, group.line(group.next++));
  }
  // Must come before release_if_done(), which empties `ends`. Escaping may make the written text
  // longer; the counters use the stored size.
  const size_t cost = group.cost(from, group.next);
  service.bytes -= cost;
  waiting_bytes_ -= cost;
  service.lines -= group.next - from;
  group.release_if_done();
  out += "]}}";
}

std::optional<std::string> EventOutbox::take() {
  std::lock_guard guard(mutex_);
  std::string out;
  bool first = true;
  // `first` lets one item through whatever the cap, so take() always makes progress.
  while (!queue_.empty() && (out.size() < limits_.max_batch_bytes || first)) {
    Entry& entry = queue_.front();
    if (entry.group && entry.group->done()) {  // every line skipped
      queue_.pop_front();
      --dead_entries_;
      continue;
    }
    if (first) out.reserve(limits_.max_batch_bytes + 1024);
    out += first ? '[' : ',';
    first = false;
    if (!entry.group) {
      out += entry.event;
      waiting_bytes_ -= entry.event.size();
      queue_.pop_front();
      continue;
    }
    Group& group = *entry.group;
    // The comma may have just filled the batch; the budget is then 0 and write_group() still sends
    // one line.
    write_group(out, group, limits_.max_batch_bytes > out.size() ? limits_.max_batch_bytes - out.size() : 0);
    if (!group.done()) break;  // the batch is full; the rest of the group goes next
    // The service's list goes first: popping the queue destroys the group that `group` refers to.
    group.service->groups.pop_front();
    queue_.pop_front();
  }
  if (queue_.empty()) {
    // An emptied queue re-arms the wake, even when this call returns a batch.
    dead_entries_ = 0;
    wake_pending_ = false;
  }
  if (first) return std::nullopt;
  out += ']';
  return out;
}

void EventOutbox::listen(std::string_view event) {
  std::lock_guard guard(mutex_);
  listened_.emplace(event);
}

void EventOutbox::unlisten(std::string_view event) {
  std::lock_guard guard(mutex_);
  if (auto it = listened_.find(event); it != listened_.end()) listened_.erase(it);
}

bool EventOutbox::listening(std::string_view event) const {
  std::lock_guard guard(mutex_);
  return listening_locked(event);
}

void EventOutbox::listen_all() {
  std::lock_guard guard(mutex_);
  listen_all_ = true;
}

void EventOutbox::reset() {
  std::lock_guard guard(mutex_);
  listened_.clear();
  listen_all_ = false;
  queue_.clear();
  services_.clear();
  // `skipped_` is kept, so skipped_lines() counts across resets.
  dead_entries_ = 0;
  waiting_bytes_ = 0;
}

void EventOutbox::set_wake(std::function<void()> wake) {
  std::lock_guard guard(mutex_);
  wake_ = std::move(wake);
  wake_pending_ = false;
  if (!queue_.empty()) wake_locked();
}

uint64_t EventOutbox::skipped_lines() const {
  std::lock_guard guard(mutex_);
  return skipped_;
}

size_t EventOutbox::waiting_bytes() const {
  std::lock_guard guard(mutex_);
  return waiting_bytes_;
}

void EventFanout::deliver(std::string_view event, std::string payload_json) {
  // Held through the whole round, so once detach() returns, no delivery from here is still
  // reaching that outbox.
  std::lock_guard guard(mutex_);
  for (const auto& outbox : outboxes_) outbox->deliver(event, payload_json);
}

void EventFanout::deliver_logs(const LogLines& logs) {
  std::lock_guard guard(mutex_);
  for (const auto& outbox : outboxes_) outbox->deliver_logs(logs);
}

void EventFanout::attach(std::shared_ptr<EventOutbox> outbox) {
  std::lock_guard guard(mutex_);
  outboxes_.push_back(std::move(outbox));
}

void EventFanout::detach(const EventOutbox* outbox) {
  std::lock_guard guard(mutex_);
  std::erase_if(outboxes_, [outbox](const auto& o) { return o.get() == outbox; });
}

size_t EventFanout::attached() const {
  std::lock_guard guard(mutex_);
  return outboxes_.size();
}

}  // namespace corvel::host
