#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "models/models.hpp"
#include "support/expected.hpp"
#include "support/json.hpp"

namespace corvel {

/// How one argument value is read from JSON; the error is the detail after the key.
template <class T>
struct ArgReader;

template <>
struct ArgReader<std::string> {
  static Expected<std::string> read(const Json& v) {
    if (!v.is_string()) return fail("invalid type: " + describe_json(v) + ", expected a string");
    return v.get<std::string>();
  }
};

template <>
struct ArgReader<bool> {
  static Expected<bool> read(const Json& v) {
    if (!v.is_boolean()) return fail("invalid type: " + describe_json(v) + ", expected a boolean");
    return v.get<bool>();
  }
};

template <>
struct ArgReader<uint32_t> {
  static Expected<uint32_t> read(const Json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX) return static_cast<uint32_t>(v.get<uint64_t>());
    if (v.is_number_integer()) return fail("invalid value: " + describe_json(v) + ", expected u32");
    return fail("invalid type: " + describe_json(v) + ", expected u32");
  }
};

template <>
struct ArgReader<Project> {
  static Expected<Project> read(const Json& v) { return read_project(v); }
};

template <>
struct ArgReader<DetectionResult> {
  static Expected<DetectionResult> read(const Json& v) { return read_detection(v); }
};

std::string invalid_args(const std::string& command, const char* key, const std::string& detail);

/// One key of a command's arguments and the member it fills. A `std::optional` member makes the
/// key optional: missing or null leaves it empty.
template <class Args, class T>
struct ArgKey {
  const char* key;
  T Args::*member;
};

template <class Args, class T>
constexpr ArgKey<Args, T> arg(const char* key, T Args::*member) {
  return {key, member};
}

/// Reads one key; the error text is the full invalid-arguments message.
template <class T>
Expected<T> decode_key(const std::string& command, const char* key, const Json& args) {
  const auto it = args.is_object() ? args.find(key) : args.end();
  if (!args.is_object() || it == args.end())
    return fail(invalid_args(command, key, "command " + command + " missing required key " + key));
  auto value = ArgReader<T>::read(*it);
  if (!value) return fail(invalid_args(command, key, value.error()));
  return value;
}

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class Args, class T>
std::optional<Failure> fill(const std::string& command, const Json& json, const ArgKey<Args, T>& key, Args& out) {
  if constexpr (IsOptional<T>::value) {
    const auto it = json.is_object() ? json.find(key.key) : json.end();
    if (!json.is_object() || it == json.end() || it->is_null()) return std::nullopt;
    auto value = ArgReader<typename T::value_type>::read(*it);
    if (!value) return fail(invalid_args(command, key.key, value.error()));
    out.*key.member = std::move(value).value();
  } else {
    auto value = decode_key<T>(command, key.key, json);
    if (!value) return Failure{value.error()};
    out.*key.member = std::move(value).value();
  }
  return std::nullopt;
}

}  // namespace detail

/// Decodes a command's arguments into its own struct, whose static `keys()` lists its keys in
/// the order they are checked: the first bad key is the one reported. Keys not listed are
/// ignored.
template <class Args>
Expected<Args> decode_args(const std::string& command, const Json& json) {
  Args out{};
  std::optional<Failure> failure;
  std::apply(
      [&](const auto&... keys) {
        ((failure = failure ? std::move(failure) : detail::fill(command, json, keys, out)), ...);
      },
      Args::keys());
  if (failure) return std::move(*failure);
  return out;
}

/// For commands that take nothing.
struct NoArgs {
  static std::tuple<> keys() { return {}; }
};

}  // namespace corvel
