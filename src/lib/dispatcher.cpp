#include "lib/dispatcher.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

namespace corvel {
namespace {

std::string invalid_args(const std::string& command, const char* key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + detail;
}

Expected<ArgValue> decode_value(ArgKind kind, const Json& v) {
  switch (kind) {
    case ArgKind::String:
      if (!v.is_string()) return fail("invalid type: " + describe_json(v) + ", expected a string");
      return ArgValue(v.get<std::string>());
    case ArgKind::Boolean:
      if (!v.is_boolean()) return fail("invalid type: " + describe_json(v) + ", expected a boolean");
      return ArgValue(v.get<bool>());
    case ArgKind::U32:
      if (v.is_number_unsigned() && v.get<uint64_t>() <= UINT32_MAX)
        return ArgValue(static_cast<uint32_t>(v.get<uint64_t>()));
      if (v.is_number_integer())
        return fail("invalid value: " + describe_json(v) + ", expected u32");
      return fail("invalid type: " + describe_json(v) + ", expected u32");
    case ArgKind::Project: {
      auto p = read_project(v);
      if (!p) return fail(p.error());
      return ArgValue(std::move(p).value());
    }
    case ArgKind::Detection: {
      auto d = read_detection(v);
      if (!d) return fail(d.error());
      return ArgValue(std::move(d).value());
    }
  }
  return fail("unknown argument kind");
}

boost::asio::awaitable<void> run_call(CommandSpec spec, AppContext ctx, Json args, ReplyFn reply) {
  CommandReply answer;
  try {
    std::vector<ArgValue> values;
    for (const auto& arg : spec.args) {
      auto value = decode_arg(spec.name, arg, args);
      if (!value) {
        reply(CommandReply{false, value.error()});
        co_return;
      }
      values.push_back(std::move(value).value());
    }
    CommandResult result = co_await spec.handler(ctx, CommandArgs(std::move(values)));
    answer = result ? CommandReply{true, compact(result.value())} : CommandReply{false, result.error()};
  } catch (const std::exception& e) {
    answer = CommandReply{false, e.what()};
  } catch (...) {
    answer = CommandReply{false, "command failed"};
  }
  reply(std::move(answer));
}

}  // namespace

Expected<ArgValue> decode_arg(const std::string& command, const ArgSpec& spec, const Json& args) {
  const auto it = args.is_object() ? args.find(spec.key) : args.end();
  if (!args.is_object() || it == args.end())
    return fail(invalid_args(command, spec.key,
                             "command " + command + " missing required key " + spec.key));
  auto value = decode_value(spec.kind, *it);
  if (!value) return fail(invalid_args(command, spec.key, value.error()));
  return value;
}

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
  boost::asio::co_spawn(ctx_.executor, run_call(it->second, ctx_, std::move(args), std::move(reply)),
                        boost::asio::detached);
}

}  // namespace corvel
