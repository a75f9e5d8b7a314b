#pragma once
#include <cstdio>
#include <exception>
#include <functional>
#include <string>
#include <utility>

namespace corvel {

/// The text of an exception, whatever was thrown.
inline std::string failure_text(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "an exception that is not a std::exception";
  }
}

/// The completion of a coroutine nobody awaits (a co_spawn's token): a failure would otherwise
/// vanish with it. It is said on standard error, then `after` runs with its text, so that the
/// owner can put right what the task left undone.
class ReportFailure {
 public:
  explicit ReportFailure(std::string task, std::function<void(const std::string&)> after = {})
      : task_(std::move(task)), after_(std::move(after)) {}

  void operator()(const std::exception_ptr& failure) const {
    if (!failure) return;
    const std::string text = failure_text(failure);
    std::fprintf(stderr, "corvel: %s failed: %s\n", task_.c_str(), text.c_str());
    if (after_) after_(text);
  }

 private:
  std::string task_;
  std::function<void(const std::string&)> after_;
};

}  // namespace corvel
