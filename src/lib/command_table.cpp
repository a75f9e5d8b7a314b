#include "lib/command_table.hpp"

#include "commands/detection.hpp"
#include "commands/logs.hpp"
#include "commands/ports.hpp"
#include "commands/process.hpp"
#include "commands/projects.hpp"

namespace corvel {
namespace {

template <class T>
CommandResult as_result(Expected<T> outcome) {
  if (!outcome) return fail(outcome.error());
  if constexpr (std::is_same_v<T, Done>)
    return OrderedJson(nullptr);
  else if constexpr (std::is_arithmetic_v<T>)
    return OrderedJson(outcome.value());
  else
    return to_json(outcome.value());
}

// Port commands wait on an external program, so they suspend instead of holding a pool thread.
boost::asio::awaitable<CommandResult> list_listening_ports_call(AppContext ctx, CommandArgs) {
  co_return as_result(co_await list_listening_ports(ctx.executor, ctx.children->own_path, ctx.children->own_environment));
}

boost::asio::awaitable<CommandResult> kill_port_process_call(AppContext ctx, CommandArgs args) {
  co_return as_result(co_await kill_port_process(ctx.executor, ctx.children->own_path, ctx.children->own_environment,
                                                         args.u32(0), args.flag(1)));
}

}  // namespace

std::vector<CommandSpec> core_commands() {
  using K = ArgKind;
  std::vector<CommandSpec> table;
  table.push_back({"list_projects", {}, blocking_handler([](const AppContext& ctx, const CommandArgs&) {
                     return as_result(list_projects(*ctx.store));
                   })});
  table.push_back({"create_project_from_detection", {{"detection", K::Detection}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(create_project_from_detection(*ctx.store, a.detection(0)));
                   })});
  table.push_back({"add_folder_to_project", {{"projectId", K::String}, {"detection", K::Detection}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(add_folder_to_project(*ctx.store, a.text(0), a.detection(1)));
                   })});
  table.push_back({"update_project", {{"project", K::Project}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(update_project(*ctx.store, a.project(0)));
                   })});
  table.push_back({"delete_project", {{"projectId", K::String}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(delete_project(*ctx.store, a.text(0)));
                   })});
  table.push_back({"detect_services", {{"path", K::String}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(detect_services(a.text(0), ctx.children->path));
                   })});
  table.push_back({"list_running", {}, blocking_handler([](const AppContext& ctx, const CommandArgs&) {
                     return as_result(list_running(*ctx.state));
                   })});
  table.push_back({"get_recent_logs", {{"serviceId", K::String}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(Expected<std::vector<LogPayload>>(get_recent_logs(*ctx.state, a.text(0))));
                   })});
  table.push_back({"start_service", {{"serviceId", K::String}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(start_service(ctx, a.text(0)));
                   })});
  table.push_back({"stop_service", {{"serviceId", K::String}},
                   blocking_handler([](const AppContext& ctx, const CommandArgs& a) {
                     return as_result(stop_service(ctx, a.text(0)));
                   })});
  table.push_back({"list_listening_ports", {}, list_listening_ports_call});
  table.push_back({"kill_port_process", {{"pid", K::U32}, {"force", K::Boolean}}, kill_port_process_call});
  return table;
}

}  // namespace corvel
