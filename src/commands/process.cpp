#include "commands/process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "commands/logs.hpp"
#include "commands/storage.hpp"
#include "support/background_task.hpp"
#include "support/time_stamp.hpp"
#include "support/line_splitter.hpp"

namespace asio = boost::asio;

namespace corvel {
namespace {

// The error text for a lock marked failed.
std::string err() { return kPoisonedLock; }

// The core's environment at start with PATH set to the enriched path, then the service's own
// entries.
std::vector<std::string> child_environment(const ChildEnvironment& inherited, const Service& service,
                                           std::string& child_path) {
  std::vector<std::pair<std::string, std::string>> vars = inherited.variables;
  const auto set = [&](const std::string& name, const std::string& value) {
    for (auto& [k, v] : vars)
      if (k == name) {
        v = value;
        return;
      }
    vars.emplace_back(name, value);
  };
  if (service.env)
    for (const auto& [k, v] : *service.env) set(k, v);
  std::vector<std::string> entries;
  entries.reserve(vars.size());
  for (auto& [k, v] : vars) {
    if (k == "PATH") child_path = v;
    entries.push_back(k + "=" + v);
  }
  return entries;
}

// Frees a reserved id unless the start went through.
class Reservation {
 public:
  Reservation(AppState& state, std::string id) : state_(state), id_(std::move(id)) {}
  ~Reservation() {
    if (committed_) return;
    try {
      state_.children.with([&](auto& children) {
        auto it = children.find(id_);
        if (it != children.end() && it->second.service_state.status == ServiceStatus::Starting) children.erase(it);
      });
    } catch (...) {
    }
  }
  void commit() { committed_ = true; }

 private:
  AppState& state_;
  std::string id_;
  bool committed_ = false;
};

bool exited_cleanly(const Expected<int>& status) { return status && *status == 0; }

// Counts a watcher from its start until its final status is out. When the task pool ends
// under a watcher that is still waiting (the program ends), its child is left running: the
// core does nothing to children at exit.
class WatcherScope {
 public:
  WatcherScope(AppState& state, Child& child) : state_(state), child_(child) {}
  ~WatcherScope() {
    if (!finished_) child_.leave_running();
    state_.watchers.fetch_sub(1);
  }
  void finish() { finished_ = true; }

 private:
  AppState& state_;
  Child& child_;
  bool finished_ = false;
};

// Drops this run's handle of a service: never one of a later start.
void forget_child(const AppContext& ctx, const std::string& service_id, pid_t pid) noexcept {
  try {
    ctx.state->children.with([&](auto& children) {
      auto it = children.find(service_id);
      if (it != children.end() && it->second.service_state.pid == static_cast<uint32_t>(pid) &&
          it->second.service_state.status == ServiceStatus::Running)
        children.erase(it);
    });
  } catch (...) {
  }
}

asio::awaitable<void> exit_watcher(AppContext ctx, std::string service_id, std::unique_ptr<Child> child,
                                   StopReceiver stop, pid_t pid) {
  using namespace asio::experimental::awaitable_operators;
  WatcherScope scope(*ctx.state, *child);
  ServiceStatus final_status = ServiceStatus::Stopped;
  auto first = co_await (child->wait() || stop.wait());
  if (first.index() == 0) {
    final_status = exited_cleanly(std::get<0>(first)) ? ServiceStatus::Stopped : ServiceStatus::Crashed;
  } else {
    ::killpg(pid, SIGTERM);  // a failure to send still gets the grace period
    asio::steady_timer grace(ctx.executor, ctx.stop_grace);
    auto ended = co_await (child->wait() || grace.async_wait(asio::use_awaitable));
    if (ended.index() == 1 && ::kill(pid, SIGKILL) == 0) co_await child->wait();
  }
  forget_child(ctx, service_id, pid);
  emit_event(ctx, "service-status", ServiceState{service_id, final_status, std::nullopt, std::nullopt});
  scope.finish();
}

void deliver_lines(const AppContext& ctx, const std::string& service_id, const std::string& stream,
                   std::vector<std::string>& lines) {
  if (lines.empty()) return;
  // Lines taken from one read were taken at the same moment.
  const std::string taken_at = time_stamp_now();
  emit_logs(ctx, LogLines{service_id, stream, taken_at, lines});
  ctx.state->push_logs(service_id, stream, taken_at, lines);
  lines.clear();
}

asio::awaitable<void> drain(AppContext ctx, UniqueFd fd, std::string service_id, std::string stream) {
  // A larger pipe lets a chatty child run ahead while a batch is being delivered.
  ::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 20);
  asio::posix::stream_descriptor input(ctx.executor, fd.release());
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    auto [ec, n] = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) splitter.feed(std::string_view(buffer.data(), n), lines);
    if (ec == asio::error::eof) splitter.finish(lines);
    deliver_lines(ctx, service_id, stream, lines);
    if (ec) break;
  }
}

}  // namespace

Expected<Service> find_service(const ProjectStore& store, const std::string& service_id) {
  auto projects = read_db(store);
  if (!projects) return fail(projects.error());
  for (const auto& project : *projects)
    for (const auto& service : project.services)
      if (service.id == service_id) return service;
  return fail("service " + service_id + " not found");
}

void spawn_drain(const AppContext& ctx, UniqueFd read_end, std::string service_id, std::string stream) {
  asio::co_spawn(ctx.executor, drain(ctx, std::move(read_end), service_id, stream),
                 ReportFailure("reading " + stream + " of service " + service_id));
}

Expected<uint32_t> start_service(const AppContext& ctx, const std::string& service_id) {
  // Reserve the id so that an overlapping start of the same service is refused before it
  // spawns anything.
  bool running = false;
  if (!ctx.state->children.with([&](auto& children) {
        if (children.contains(service_id))
          running = true;
        else
          children.emplace(service_id, ChildHandle{std::nullopt, ServiceState{service_id, ServiceStatus::Starting, std::nullopt, std::nullopt}});
      }))
    return fail(err());
  if (running) return fail("service " + service_id + " is already running");
  Reservation reservation(*ctx.state, service_id);

  auto service = find_service(*ctx.store, service_id);
  if (!service) return fail(service.error());

  std::string child_path;
  SpawnRequest request;
  request.program = "sh";
  request.args = {"-c", service->command};
  request.cwd = service->cwd;
  request.environment = child_environment(*ctx.children, *service, child_path);
  request.search_path = child_path;
  request.new_session = true;
  request.null_stdin = true;
  auto spawned = spawn_child(request, ctx.executor);
  if (!spawned) return fail("failed to spawn `" + service->command + "`: " + spawned.error());
  std::unique_ptr<Child> child = std::move(spawned).value();
  const pid_t pid = child->pid();
  if (pid <= 0) return fail("child has no pid (already exited?)");

  UniqueFd out = child->take_stdout();
  UniqueFd errors = child->take_stderr();
  StopSignal stop = make_stop_signal(ctx.executor);
  const ServiceState state{service_id, ServiceStatus::Running, static_cast<uint32_t>(pid), time_stamp_now()};

  // On a failed lock the child is dropped here, which kills it, and the pipes close.
  if (!ctx.state->children.with([&](auto& children) {
        children.insert_or_assign(service_id, ChildHandle{std::move(stop.sender), state});
      }))
    return fail(err());
  reservation.commit();

  emit_event(ctx, "service-status", state);
  spawn_drain(ctx, std::move(out), service_id, "stdout");
  spawn_drain(ctx, std::move(errors), service_id, "stderr");
  ctx.state->watchers.fetch_add(1);
  // A watcher that fails must not leave the service shown as running for ever with nobody to
  // stop it or see it end: its process group goes, and the service ends as crashed.
  asio::co_spawn(ctx.executor, exit_watcher(ctx, service_id, std::move(child), std::move(stop.receiver), pid),
                 ReportFailure("watching service " + service_id, [ctx, service_id, pid](const std::string&) {
                   ::killpg(pid, SIGKILL);
                   forget_child(ctx, service_id, pid);
                   emit_event(ctx, "service-status",
                              ServiceState{service_id, ServiceStatus::Crashed, std::nullopt, std::nullopt});
                 }));
  return static_cast<uint32_t>(pid);
}

Status stop_service(const AppContext& ctx, const std::string& service_id) {
  std::optional<StopSender> signal;
  if (!ctx.state->children.with([&](auto& children) {
        auto it = children.find(service_id);
        if (it != children.end() && it->second.stop_signal) {
          signal = std::move(it->second.stop_signal);
          it->second.stop_signal.reset();
        }
      }))
    return fail(err());
  if (signal) signal->fire();
  return done();
}

namespace {

// Takes the stop request of every registered child that still has one.
std::vector<StopSender> take_stop_requests(AppState& state) {
  std::vector<StopSender> taken;
  state.children.with([&](auto& children) {
    for (auto& [id, handle] : children)
      if (handle.stop_signal) {
        taken.push_back(std::move(*handle.stop_signal));
        handle.stop_signal.reset();
      }
  });
  return taken;
}

bool all_ended(AppState& state) {
  bool none = false;
  if (!state.children.with([&](auto& children) { none = children.empty(); })) none = true;
  return none && state.watchers.load() == 0;
}

asio::awaitable<void> stop_all_then(AppContext ctx, std::chrono::milliseconds limit, std::function<void()> done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  asio::steady_timer tick(ctx.executor);
  for (;;) {
    // Also the services whose start was under way when the others were asked to stop.
    for (auto& request : take_stop_requests(*ctx.state)) request.fire();
    if (all_ended(*ctx.state) || std::chrono::steady_clock::now() >= deadline) break;
    tick.expires_after(std::chrono::milliseconds(10));
    co_await tick.async_wait(asio::use_awaitable);
  }
  done();
}

}  // namespace

size_t stop_all_services(const AppContext& ctx, std::chrono::milliseconds limit, std::function<void()> done) {
  size_t running = 0;
  ctx.state->children.with([&](auto& children) {
    for (const auto& [id, handle] : children) running += handle.service_state.status == ServiceStatus::Running;
  });
  asio::co_spawn(ctx.executor, stop_all_then(ctx, limit, std::move(done)), ReportFailure("stopping every service"));
  return running;
}

void leave_services_running(AppState& state) {
  for (auto& request : take_stop_requests(state)) request.disarm();
}

}  // namespace corvel
