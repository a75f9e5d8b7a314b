#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "state/app_context.hpp"
#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

/// The one answer to a call: a compact JSON value, or an error text.
struct CommandReply {
  bool ok = false;
  std::string text;
};
using ReplyFn = std::function<void(CommandReply)>;

enum class ArgKind { String, Boolean, U32, Project, Detection };

struct ArgSpec {
  const char* key;
  ArgKind kind;
};

using ArgValue = std::variant<std::string, bool, uint32_t, Project, DetectionResult>;

/// Decoded arguments, in the order of the command's table entry.
class CommandArgs {
 public:
  explicit CommandArgs(std::vector<ArgValue> values) : values_(std::move(values)) {}
  const std::string& text(size_t i) const { return std::get<std::string>(values_.at(i)); }
  bool flag(size_t i) const { return std::get<bool>(values_.at(i)); }
  uint32_t u32(size_t i) const { return std::get<uint32_t>(values_.at(i)); }
  const Project& project(size_t i) const { return std::get<Project>(values_.at(i)); }
  const DetectionResult& detection(size_t i) const { return std::get<DetectionResult>(values_.at(i)); }

 private:
  std::vector<ArgValue> values_;
};

using CommandResult = Expected<OrderedJson>;
using CommandHandler = std::function<boost::asio::awaitable<CommandResult>(AppContext, CommandArgs)>;

struct CommandSpec {
  std::string name;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};


template <class F>
boost::asio::awaitable<CommandResult> run_blocking(F fn, AppContext ctx, CommandArgs args) {
  co_return fn(ctx, args);
}

/// Wraps a plain function as a handler that runs on the pool thread that picks it up.
template <class F>
CommandHandler blocking_handler(F fn) {
  return [fn](AppContext ctx, CommandArgs args) -> boost::asio::awaitable<CommandResult> {
    return run_blocking(fn, std::move(ctx), std::move(args));
  };
}

/// Decodes one argument; the error text is the full invalid-arguments message.
Expected<ArgValue> decode_arg(const std::string& command, const ArgSpec& spec, const Json& args);

/// Routes calls by exact name and runs each as a task of its own on the pool.
class CommandDispatcher {
 public:
  CommandDispatcher(AppContext ctx, std::vector<CommandSpec> table);

  /// Returns at once. The reply is called exactly once, from a pool thread, or at once with
  /// "Command {name} not found" when no command has that name.
  void dispatch(const std::string& name, Json args, ReplyFn reply) const;
  bool knows(const std::string& name) const { return table_.contains(name); }
  const AppContext& context() const { return ctx_; }

 private:
  AppContext ctx_;
  std::unordered_map<std::string, CommandSpec> table_;
};

}  // namespace corvel
