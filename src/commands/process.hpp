#pragma once
// Services as processes: carries out what a service's state machine (state/service_machine)
// asks for — starting a process, watching it, signalling its session, arming timers — and
// feeds what happens back to it through change_state.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <optional>

#include <boost/asio/awaitable.hpp>

#include "models/models.hpp"
#include "state/app_context.hpp"
#include "state/service_registry.hpp"
#include "support/expected.hpp"

namespace corvel {

struct StartOptions {
  bool ignore_busy_port = false;
  /// Start it at once, and nothing else.
  bool without_dependencies = false;
};

/// Starts a service after what it depends on. Every dependency (and theirs) that is neither
/// active nor ready is started first, each under its own rules. When every dependency is ready
/// the service starts at once (as start_service) and the shell's pid is answered; otherwise
/// nothing is answered, and the service says "waiting" until they are ready, or "blocked" once
/// one of them ended without being ready.
Expected<std::optional<uint32_t>> start_with_dependencies(const AppContext& ctx, const std::string& service_id,
                                                          StartOptions options);

/// Starts a stored service's command through the shell and answers the shell's pid. A restart
/// waiting after a crash is cancelled and the start happens at once. A run that crashes
/// (see is_restartable_crash) while its service restarts on crash is started again after the
/// context's restart schedule. Unless `ignore_busy_port`, a start whose configured port another
/// process listens on is refused, saying who holds it.
Expected<uint32_t> start_service(const AppContext& ctx, const std::string& service_id, bool ignore_busy_port = false);

/// Asks the service to stop and answers at once: the service says "stopping", every process of
/// its session gets SIGTERM, those still running when the context's stop grace has passed get
/// SIGKILL, and it says "stopped" once none of them runs. A waiting restart is cancelled.
Status stop_service(const AppContext& ctx, const std::string& service_id);

/// Stops every active service of the project (running, waiting, restart pending), each once
/// every active service that depends on it has ended, and answers once all have ended.
boost::asio::awaitable<Status> stop_project(AppContext ctx, std::string project_id);

/// Moves the service by the event and carries out what follows, for the service and for those
/// waiting for it.
void tell_service(const AppContext& ctx, const std::string& service_id, const ServiceEvent& event);

/// Carries out what steps of other services asked for.
void carry_out_consequences(const AppContext& ctx, const std::vector<Consequence>& consequences);

/// Tells the services that are no longer in the store that they are gone: a waiting restart
/// of one ends as "stopped", and the last state of one that ended is forgotten.
void forget_removed_services(const AppContext& ctx);

/// What a watcher that failed leaves undone: every process of the service's session is killed,
/// and it ends as crashed, so it is neither shown running for ever nor left with nobody to stop
/// it.
void end_unwatched(const AppContext& ctx, const std::string& service_id);

/// The longest a stop can take with this grace: the grace, as long again for what SIGKILL leaves,
/// and a moment for the last output.
constexpr std::chrono::milliseconds longest_stop(std::chrono::milliseconds grace) {
  return 2 * grace + std::chrono::milliseconds(500);
}

/// Asks every active service to stop as stop_service does, also those whose start is under way,
/// and calls `done` once every one has said its final status, or after `limit` at the latest.
/// Answers how many services had a process. `done` runs on the pool.
size_t stop_all_services(const AppContext& ctx, std::chrono::milliseconds limit, std::function<void()> done);

/// For the program's end: from here nothing starts again by itself.
void begin_ending(AppState& state);

/// For the program's end, before the task pool stops: waits until every stop under way has ended
/// its service's processes, `limit` at the most. A service the user stopped on the way out must
/// not live on because the program ended first; one nobody stopped is left alone.
void finish_stops(AppState& state, std::chrono::milliseconds limit);

/// For the program's end, after the task pool has stopped: lets go of every running child
/// without signalling it, so that dropping the pool's waiting tasks does nothing to it.
void leave_services_running(AppState& state);

/// The first stored service with the id.
Expected<Service> find_service(const std::vector<Project>& projects, const std::string& service_id);
Expected<Service> find_service(const ProjectStore& store, const std::string& service_id);

}  // namespace corvel
