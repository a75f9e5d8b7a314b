#pragma once
#include <algorithm>
#include <chrono>

namespace corvel {

/// Checks often at first, then less and less, up to 50 ms apart: a wait for something that is
/// usually quick costs little when it is slow.
class Backoff {
 public:
  std::chrono::milliseconds next() {
    const auto now = interval_;
    interval_ = std::min(interval_ * 2, std::chrono::milliseconds(50));
    return now;
  }

 private:
  std::chrono::milliseconds interval_{1};
};

}  // namespace corvel
