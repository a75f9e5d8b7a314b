#pragma once
#include <exception>
#include <mutex>

#include "support/expected.hpp"

namespace corvel {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

/// A value behind a mutex that remembers a fault: when an exception leaves a critical section,
/// the lock is marked failed for the rest of the process and every later `with` refuses.
template <class T>
class Poisonable {
 public:
  /// Runs fn(value) under the lock. Fails with kPoisonedLock, without running fn, when the lock
  /// is marked failed. An exception escaping fn marks the lock and propagates.
  template <class F>
  [[nodiscard]] Status with(F&& fn) {
    std::lock_guard guard(mutex_);
    if (failed_) return fail(kPoisonedLock);
    try {
      fn(value_);
    } catch (...) {
      failed_ = true;
      throw;
    }
    return done();
  }

  bool is_failed() const {
    std::lock_guard guard(mutex_);
    return failed_;
  }

 private:
  mutable std::mutex mutex_;
  bool failed_ = false;
  T value_{};
};

}  // namespace corvel
