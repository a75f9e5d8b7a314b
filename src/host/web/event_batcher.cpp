#include "host/web/event_batcher.hpp"

#include "models/models.hpp"

namespace corvel::web {

void EventBatcher::deliver(std::string_view event, std::string payload_json) {
  if (!listening_.load(std::memory_order_relaxed)) return;
  std::lock_guard guard(mutex_);
  if (!wake_) return;
  open_ += open_events_ == 0 ? "[{\"event\":" : ",{\"event\":";
  append_json_string(open_, event);
  open_ += ",\"payload\":";
  open_ += payload_json.empty() ? std::string_view("null") : std::string_view(payload_json);
  open_ += '}';
  bool wake = !wake_pending_;
  if (++open_events_ >= limits_.max_events || open_.size() >= limits_.max_bytes) {
    close_open_message();
    // A full message means a flood: size the next one once instead of growing it step by step.
    open_.reserve(limits_.max_bytes + payload_json.size() + 64);
    // The host may be holding events back for busy clients; past this point it must decide again.
    if (ready_.size() == limits_.max_waiting_messages) wake = true;
  }
  if (wake) {
    wake_pending_ = true;
    wake_();
  }
}

void EventBatcher::close_open_message() {
  open_ += ']';
  ready_.push_back(std::move(open_));
  open_ = std::string();
  open_events_ = 0;
}

void EventBatcher::attach(std::function<void()> wake) {
  std::lock_guard guard(mutex_);
  wake_ = std::move(wake);
  wake_pending_ = false;
}

void EventBatcher::detach() {
  std::lock_guard guard(mutex_);
  wake_ = nullptr;
  ready_.clear();
  open_.clear();
  open_events_ = 0;
}

size_t EventBatcher::ready_messages() {
  std::lock_guard guard(mutex_);
  return ready_.size();
}

std::vector<std::string> EventBatcher::take() {
  std::vector<std::string> out;
  std::lock_guard guard(mutex_);
  if (open_events_ > 0) close_open_message();
  out.swap(ready_);
  wake_pending_ = false;
  return out;
}

}  // namespace corvel::web
