#pragma once
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "lib/command_args.hpp"
#include "lib/core_calls.hpp"
#include "state/app_context.hpp"
#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

using CommandResult = Expected<OrderedJson>;
/// Runs one call with the arguments object as the page sent it.
using CommandHandler = std::function<boost::asio::awaitable<CommandResult>(AppContext, Json)>;

struct CommandSpec {
  std::string name;
  CommandHandler handler;
};

template <class Args, class F>
boost::asio::awaitable<CommandResult> run_blocking(std::string name, F fn, AppContext ctx, Json json) {
  auto args = decode_args<Args>(name, json);
  if (!args) co_return fail(args.error());
  co_return fn(ctx, *args);
}

template <class Args, class F>
boost::asio::awaitable<CommandResult> run_suspending(std::string name, F fn, AppContext ctx, Json json) {
  auto args = decode_args<Args>(name, json);
  if (!args) co_return fail(args.error());
  CommandResult result = co_await fn(std::move(ctx), std::move(args).value());
  co_return result;
}

/// A command whose handler `fn(const AppContext&, const Args&) -> CommandResult` runs on the
/// pool thread that picks the call up. `Args` lists its keys (see decode_args).
template <class Args, class F>
CommandSpec blocking_command(std::string name, F fn) {
  return {name, [name, fn](AppContext ctx, Json json) { return run_blocking<Args>(name, fn, std::move(ctx), std::move(json)); }};
}

/// A command whose handler `fn(AppContext, Args) -> awaitable<CommandResult>` suspends instead
/// of holding a pool thread while it waits.
template <class Args, class F>
CommandSpec suspending_command(std::string name, F fn) {
  return {name, [name, fn](AppContext ctx, Json json) { return run_suspending<Args>(name, fn, std::move(ctx), std::move(json)); }};
}

/// Routes calls by exact name and runs each as a task of its own on the pool.
class CommandDispatcher final : public CoreCalls {
 public:
  CommandDispatcher(AppContext ctx, std::vector<CommandSpec> table);

  /// Returns at once. The reply is called exactly once, from a pool thread, or at once with
  /// "Command {name} not found" when no command has that name.
  void dispatch(const std::string& name, Json args, ReplyFn reply) const override;
  boost::asio::any_io_executor executor() const override { return ctx_.executor; }
  bool knows(const std::string& name) const { return table_.contains(name); }
  const AppContext& context() const { return ctx_; }

 private:
  AppContext ctx_;
  std::unordered_map<std::string, CommandSpec> table_;
};

}  // namespace corvel
