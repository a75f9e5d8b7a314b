#pragma once
#include <string>
#include <utility>
#include <variant>

namespace corvel {

/// A failure that carries the one user-facing message of an operation.
struct Failure {
  std::string message;
};

inline Failure fail(std::string message) { return Failure{std::move(message)}; }

/// A value or the message of why there is none. Expected failures travel as values;
/// exceptions are reserved for faults and turned into text at the dispatcher.
template <class T>
class Expected {
 public:
  Expected(T value) : state_(std::move(value)) {}
  Expected(Failure failure) : state_(std::move(failure)) {}

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<0>(state_); }
  const T& value() const& { return std::get<0>(state_); }
  T&& value() && { return std::get<0>(std::move(state_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  const std::string& error() const { return std::get<1>(state_).message; }

 private:
  std::variant<T, Failure> state_;
};

/// Success without a value.
struct Done {};
using Status = Expected<Done>;
inline Status done() { return Done{}; }

}  // namespace corvel
