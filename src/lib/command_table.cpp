/*
 * Binds the command names the page may call to the functions that do the work. A call's JSON is
 * decoded into an argument struct through its `keys()`, a small handler passes the fields and the
 * shared context on, and `as_result` turns the outcome into JSON or an error. Two handlers build
 * their JSON by hand because no single value covers it. Blocking handlers hold their pool thread
 * until they return, while the three suspending ones are coroutines that give it up while they
 * wait.
 */
#include "lib/command_table.hpp"

#include "commands/child_environment.hpp"
#include "commands/detection.hpp"
#include "commands/logs.hpp"
#include "commands/ports.hpp"
#include "commands/process.hpp"
#include "commands/projects.hpp"
#include "commands/service_ports.hpp"
#include "commands/usage.hpp"
#include "state/service_registry.hpp"

namespace corvel {
namespace {

// Picks the JSON form from the value type at compile time. `Done` becomes null, an optional number
// becomes the number or null (4321 gives 4321, empty gives null), and a plain number or bool is
// written as it is. A new result type that fits none of these needs a `to_json` overload.
template <class T>
CommandResult as_result(Expected<T> outcome) {
  // The error text is passed on unchanged, and it is what the page receives as the reply.
  if (!outcome) return fail(outcome.error());
  if constexpr (std::is_same_v<T, Done>)
    return OrderedJson(nullptr);
  else if constexpr (std::is_same_v<T, std::optional<uint32_t>>)
    return outcome.value() ? OrderedJson(*outcome.value()) : OrderedJson(nullptr);
  else if constexpr (std::is_arithmetic_v<T>)
    return OrderedJson(outcome.value());
  else
    return to_json(outcome.value());
}

// Each command's arguments: its keys, in the order they are checked.

struct ProjectIdArgs {
  // Required: a missing key, null or a non-string is an error. An empty string passes decoding, so
  // whether the id exists is for the command to find out.
  std::string project_id;
  static auto keys() { return std::tuple{arg("projectId", &ProjectIdArgs::project_id)}; }
};

struct ServiceIdArgs {
  std::string service_id;
  static auto keys() { return std::tuple{arg("serviceId", &ServiceIdArgs::service_id)}; }
};

struct StartArgs {
  std::string service_id;
  // Optional, so a missing or null key leaves this empty and the handler settles the default. A
  // value of the wrong type, such as "yes", is still an error and not taken as false.
  std::optional<bool> ignore_busy_port;
  std::optional<bool> without_dependencies;
  static auto keys() {
    return std::tuple{arg("serviceId", &StartArgs::service_id), arg("ignoreBusyPort", &StartArgs::ignore_busy_port),
                      arg("withoutDependencies", &StartArgs::without_dependencies)};
  }
};

struct LogHistoryArgs {
  std::string service_id;
  // Passed on empty when the page leaves it out, so `get_log_history` decides what that means.
  std::optional<std::string> before;
  // Decoded as u32: 0 is accepted, -1 is refused as an invalid value and 1.5 as an invalid type.
  std::optional<uint32_t> limit;
  static auto keys() {
    return std::tuple{arg("serviceId", &LogHistoryArgs::service_id), arg("before", &LogHistoryArgs::before),
                      arg("limit", &LogHistoryArgs::limit)};
  }
};

struct PathArgs {
  std::string path;
  static auto keys() { return std::tuple{arg("path", &PathArgs::path)}; }
};

struct DetectionArgs {
  // Read whole by `read_detection`, whose error text becomes the detail after the key, as in
  // "missing field `warnings`".
  DetectionResult detection;
  static auto keys() { return std::tuple{arg("detection", &DetectionArgs::detection)}; }
};

struct AddFolderArgs {
  std::string project_id;
  DetectionResult detection;
  // With both keys bad, `projectId` is the one reported and `detection` is not read.
  static auto keys() {
    return std::tuple{arg("projectId", &AddFolderArgs::project_id), arg("detection", &AddFolderArgs::detection)};
  }
};

struct ProjectArgs {
  Project project;
  static auto keys() { return std::tuple{arg("project", &ProjectArgs::project)}; }
};

struct KillPortArgs {
  // Neither member is optional, so the page has to send both: leaving out `force` is an error, not
  // false. The initial values merely hold until decoding fills them.
  uint32_t pid = 0;
  bool force = false;
  static auto keys() { return std::tuple{arg("pid", &KillPortArgs::pid), arg("force", &KillPortArgs::force)}; }
};

// What the next start would give the service, as the page lists it.
CommandResult service_environment(const AppContext& ctx, const std::string& service_id) {
  // An id that is not found ends the call here with the store's error, before any layer is worked
  // out.
  auto service = find_service(*ctx.store, service_id);
  if (!service) return fail(service.error());
  auto layers = environment_layers(*ctx.children, *service);
  if (!layers) return fail(layers.error());
  // Made an array up front so that an empty listing is sent as [] and not as null.
  OrderedJson listed = OrderedJson::array();
  for (const auto& value : environment_listing(*layers)) {
    OrderedJson row = OrderedJson::object();
    row["name"] = value.name;
    row["value"] = value.value;
    row["source"] = value.source;
    // Written just when true, so the page must read a missing key as false.
    if (value.overridden) row["overridden"] = true;
    listed.push_back(std::move(row));
  }
  return listed;
}

// Port commands wait on an external program, so they suspend instead of holding a pool thread.
boost::asio::awaitable<CommandResult> list_listening_ports_call(AppContext ctx, NoArgs) {
  auto ports = co_await list_listening_ports(ctx.executor, ctx.children->own_path, ctx.children->own_environment);
  // Changes the listing in place, so it has to come before the conversion to JSON. A failed
  // listing has nothing to mark and goes straight to `as_result` as an error.
  if (ports) mark_port_owners(ctx, *ports);
  co_return as_result(std::move(ports));
}

// The context and arguments are taken by value so that the coroutine frame owns them. References
// could dangle once the call suspends and its caller has moved on.
boost::asio::awaitable<CommandResult> stop_project_call(AppContext ctx, ProjectIdArgs args) {
  co_return as_result(co_await stop_project(ctx, args.project_id));
}

boost::asio::awaitable<CommandResult> kill_port_process_call(AppContext ctx, KillPortArgs args) {
  co_return as_result(co_await kill_port_process(ctx.executor, ctx.children->own_path, ctx.children->own_environment,
                                                 args.pid, args.force));
}

}  // namespace

// The order of the entries does not matter, since the dispatcher keys them by name, but a name
// must be unique: the first entry would win and a later one would be dropped silently. A command
// that waits for something outside the process belongs with the suspending ones at the end.
std::vector<CommandSpec> core_commands() {
  return {
      blocking_command<NoArgs>("list_projects",
                               [](const AppContext& ctx, NoArgs) { return as_result(list_projects(*ctx.store)); }),
      blocking_command<DetectionArgs>("create_project_from_detection",
                                      [](const AppContext& ctx, const DetectionArgs& a) {
                                        return as_result(create_project_from_detection(*ctx.store, a.detection));
                                      }),
      blocking_command<AddFolderArgs>("add_folder_to_project",
                                      [](const AppContext& ctx, const AddFolderArgs& a) {
                                        return as_result(add_folder_to_project(*ctx.store, a.project_id, a.detection));
                                      }),
      blocking_command<ProjectArgs>("update_project",
                                    [](const AppContext& ctx, const ProjectArgs& a) {
                                      // The outcome is kept in a variable because the clean-up
                                      // depends on it and the reply still needs it afterwards.
                                      auto updated = update_project(*ctx.store, a.project);
                                      // A service taken out of its project must not come back.
                                      if (updated) {
                                        // Neither clean-up call is told which services went, so
                                        // both must run after the store has taken the change. A
                                        // failed update skips them and leaves states and logs as
                                        // they were.
                                        forget_removed_services(ctx);
                                        forget_removed_logs(ctx);
                                      }
                                      return as_result(std::move(updated));
                                    }),
      blocking_command<ProjectIdArgs>("delete_project",
                                      [](const AppContext& ctx, const ProjectIdArgs& a) {
                                        auto deleted = delete_project(*ctx.store, a.project_id);
                                        // Same order as in `update_project`: the store first, then
                                        // what is remembered of the services that went with the
                                        // project.
                                        if (deleted) {
                                          forget_removed_services(ctx);
                                          forget_removed_logs(ctx);
                                        }
                                        return as_result(std::move(deleted));
                                      }),
      blocking_command<PathArgs>("detect_services",
                                 [](const AppContext& ctx, const PathArgs& a) {
                                   // Detection is given the children's `path`, whereas the port
                                   // commands pass `own_path`; the two are separate fields and not
                                   // interchangeable.
                                   return as_result(detect_services(a.path, ctx.children->path));
                                 }),
      blocking_command<NoArgs>("list_running",
                               [](const AppContext& ctx, NoArgs) { return as_result(list_running(*ctx.state)); }),
      blocking_command<NoArgs>("list_service_states",
                               [](const AppContext& ctx, NoArgs) { return as_result(service_states_with_earlier_runs(ctx)); }),
      blocking_command<ServiceIdArgs>("get_recent_logs",
                                      [](const AppContext& ctx, const ServiceIdArgs& a) {
                                        // `get_recent_logs` returns a plain vector, and
                                        // `as_result` cannot deduce its type through a conversion,
                                        // hence the explicit `Expected`. The command therefore has
                                        // no error of its own: an unknown service gives [].
                                        return as_result(Expected<std::vector<LogPayload>>(get_recent_logs(*ctx.state, a.service_id)));
                                      }),
      blocking_command<LogHistoryArgs>("get_log_history",
                                       [](const AppContext& ctx, const LogHistoryArgs& a) -> CommandResult {
                                         const auto page = get_log_history(ctx, a.service_id, a.before, a.limit);
                                         OrderedJson answer = OrderedJson::object();
                                         answer["lines"] = to_json(page.lines);
                                         // The key is written even without a value, as null, so
                                         // the page can test one key. Both arms are spelled as
                                         // `OrderedJson` to give the conditional a single type.
                                         answer["before"] = page.before ? OrderedJson(*page.before) : OrderedJson(nullptr);
                                         return answer;
                                       }),
      blocking_command<ServiceIdArgs>("clear_log",
                                      [](const AppContext& ctx, const ServiceIdArgs& a) {
                                        return as_result(clear_log(ctx, a.service_id));
                                      }),
      blocking_command<StartArgs>("start_service",
                                  [](const AppContext& ctx, const StartArgs& a) {
                                    // Left-out flags count as false: {"serviceId":"a"} starts with
                                    // {false, false}, and adding "ignoreBusyPort":true gives
                                    // {true, false}. The options are filled by position and both
                                    // are bools, so swapping them would still compile.
                                    return as_result(start_with_dependencies(
                                        ctx, a.service_id,
                                        StartOptions{a.ignore_busy_port.value_or(false), a.without_dependencies.value_or(false)}));
                                  }),
      blocking_command<ServiceIdArgs>("stop_service",
                                      [](const AppContext& ctx, const ServiceIdArgs& a) {
                                        return as_result(stop_service(ctx, a.service_id));
                                      }),
      blocking_command<ServiceIdArgs>("get_service_environment",
                                      [](const AppContext& ctx, const ServiceIdArgs& a) {
                                        // Already a `CommandResult`, so it does not go through
                                        // `as_result`.
                                        return service_environment(ctx, a.service_id);
                                      }),
      blocking_command<ServiceIdArgs>("get_service_usage",
                                      [](const AppContext& ctx, const ServiceIdArgs& a) {
                                        return as_result(Expected<std::vector<UsageSample>>(get_service_usage(*ctx.state, a.service_id)));
                                      }),
      suspending_command<ProjectIdArgs>("stop_project", stop_project_call),
      suspending_command<NoArgs>("list_listening_ports", list_listening_ports_call),
      suspending_command<KillPortArgs>("kill_port_process", kill_port_process_call),
  };
}

}  // namespace corvel
