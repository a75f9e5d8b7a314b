#include "host/gtk/event_queue.hpp"

#include "models/models.hpp"

namespace corvel::desktop {

void EventQueue::deliver(std::string_view event, std::string payload_json) {
  std::lock_guard guard(mutex_);
  if (!listened_.contains(event)) return;
  const size_t size = event.size() + payload_json.size() + 24;
  if (waiting_bytes_ + size > limits_.max_waiting_bytes && event == limits_.droppable) {
    ++dropped_;
    return;
  }
  // An event that would take the open batch past the byte cap starts the next one, so that a
  // batch is only ever larger than the cap when one event alone is.
  if (open_events_ > 0 && open_.size() + size > limits_.max_bytes) close_open_batch();
  const size_t before = open_.size();
  open_ += open_events_ == 0 ? "[{\"event\":" : ",{\"event\":";
  append_json_string(open_, event);
  open_ += ",\"payload\":";
  open_ += payload_json.empty() ? std::string_view("null") : std::string_view(payload_json);
  open_ += '}';
  waiting_bytes_ += open_.size() - before;
  if (++open_events_ >= limits_.max_events || open_.size() >= limits_.max_bytes) {
    close_open_batch();
    // The next batch of a flood fills up as well: size it once instead of growing it step by step.
    open_.reserve(ready_.back().size());
  }
  if (!wake_pending_ && wake_) {
    wake_pending_ = true;
    wake_();
  }
}

void EventQueue::close_open_batch() {
  open_ += ']';
  ready_.push_back(std::move(open_));
  open_ = std::string();
  open_events_ = 0;
}

void EventQueue::set_wake(std::function<void()> wake) {
  std::lock_guard guard(mutex_);
  wake_ = std::move(wake);
  wake_pending_ = false;
  if (wake_ && (open_events_ > 0 || !ready_.empty())) {
    wake_pending_ = true;
    wake_();
  }
}

void EventQueue::listen(std::string_view event) {
  std::lock_guard guard(mutex_);
  listened_.emplace(event);
}

void EventQueue::unlisten(std::string_view event) {
  std::lock_guard guard(mutex_);
  if (auto it = listened_.find(event); it != listened_.end()) listened_.erase(it);
}

bool EventQueue::listening(std::string_view event) const {
  std::lock_guard guard(mutex_);
  return listened_.contains(event);
}

void EventQueue::reset() {
  std::lock_guard guard(mutex_);
  listened_.clear();
  ready_.clear();
  open_.clear();
  open_events_ = 0;
  waiting_bytes_ = 0;
}

std::optional<std::string> EventQueue::take() {
  std::lock_guard guard(mutex_);
  if (ready_.empty() && open_events_ > 0) close_open_batch();
  if (ready_.empty()) {
    wake_pending_ = false;
    return std::nullopt;
  }
  std::string batch = std::move(ready_.front());
  ready_.pop_front();
  waiting_bytes_ -= batch.size() - 1;  // every byte but the closing bracket was counted
  return batch;
}

size_t EventQueue::dropped() const {
  std::lock_guard guard(mutex_);
  return dropped_;
}

}  // namespace corvel::desktop
