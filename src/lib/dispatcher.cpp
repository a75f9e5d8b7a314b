/*
 * Finds a call's command by name, runs it as a coroutine on the context's executor and turns its
 * result, error or exception into a reply. An unknown name is answered on the calling thread
 * without starting a task.
 */
#include "lib/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>

#include "support/background_task.hpp"

namespace corvel {
namespace {

boost::asio::awaitable<void> run_call(CommandSpec spec, AppContext ctx, Json args, ReplyFn reply) {
  CommandReply answer;
  // The reply is sent after this block, so an exception from it cannot cause a second reply.
  try {
    CommandResult result = co_await spec.handler(ctx, std::move(args));
    answer = result ? CommandReply{true, compact(result.value())} : CommandReply{false, result.error()};
  } catch (const std::exception& e) {
    answer = CommandReply{false, e.what()};
  } catch (...) {
    answer = CommandReply{false, "command failed"};
  }
  // A reply that throws is the host's fault, reported by the task's completion.
  reply(std::move(answer));
}

}  // namespace

CommandDispatcher::CommandDispatcher(AppContext ctx, std::vector<CommandSpec> table) : ctx_(std::move(ctx)) {
  for (auto& spec : table) {
    auto name = spec.name;
    table_.emplace(std::move(name), std::move(spec));
  }
}

void CommandDispatcher::dispatch(const std::string& name, Json args, ReplyFn reply) const {
  const auto it = table_.find(name);
  if (it == table_.end()) {
    reply(CommandReply{false, "Command " + name + " not found"});
    return;
  }
  // The coroutine takes its own copies of the spec and context, so it does not lean on the table.
  boost::asio::co_spawn(ctx_.executor, run_call(it->second, ctx_, std::move(args), std::move(reply)),
                        ReportFailure("call " + name));
}

}  // namespace corvel
