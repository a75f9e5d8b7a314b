#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "state/app_context.hpp"
#include "models/models.hpp"
#include "support/child_process.hpp"
#include "support/expected.hpp"
#include "support/stop_signal.hpp"

namespace corvel {

/// Starts a stored service's command through the shell and answers the shell's pid. A restart
/// waiting after a crash is cancelled and the start happens at once. A run that crashes
/// (see is_restartable_crash) while its service restarts on crash is started again after the
/// context's restart schedule. Unless `ignore_busy_port`, a start whose configured port another
/// process listens on is refused, saying who holds it.
Expected<uint32_t> start_service(const AppContext& ctx, const std::string& service_id, bool ignore_busy_port = false);

/// Hands a stop request to the service's exit watcher; answers at once. The watcher sends every
/// process of the service's session SIGTERM, SIGKILL to those still running when the context's
/// stop grace has passed, and reports "stopped" once none of them runs.
Status stop_service(const AppContext& ctx, const std::string& service_id);

/// Cancels the waiting restarts of services that are no longer in the store (deleted, or their
/// project deleted); each ends as "stopped".
void cancel_restarts_of_removed(const AppContext& ctx);

/// What a watcher that failed leaves undone: every process of the service's session is killed,
/// its handle dropped, and it ends as crashed, so it is neither shown running for ever nor left
/// with nobody to stop it.
void end_unwatched(const AppContext& ctx, const std::string& service_id, pid_t session);

/// The longest a stop can take with this grace: the grace, as long again for what SIGKILL leaves,
/// and a moment for the last output.
constexpr std::chrono::milliseconds longest_stop(std::chrono::milliseconds grace) {
  return 2 * grace + std::chrono::milliseconds(500);
}

/// Sends every running service a stop request as stop_service does, also those whose start is
/// under way, and calls `done` once every child has ended and its final status is out, or after
/// `limit` at the latest. Answers how many services were running. `done` runs on the pool.
size_t stop_all_services(std::shared_ptr<AppState> state, boost::asio::any_io_executor executor,
                         std::chrono::milliseconds limit, std::function<void()> done);

/// For the program's end, before the task pool stops: waits until every stop under way has ended
/// its service's processes, `limit` at the most. A service the user stopped on the way out must
/// not live on because the program ended first; one nobody stopped is left alone.
void finish_stops(AppState& state, std::chrono::milliseconds limit);

/// For the program's end, after the task pool has stopped: lets go of every child's stop request
/// without sending it, so that dropping the pool's waiting tasks does nothing to running children.
void leave_services_running(AppState& state);

/// The first stored service with the id.
Expected<Service> find_service(const ProjectStore& store, const std::string& service_id);

/// Starts a detached task that turns each line of a child's output stream into history and
/// "service-log" events. `open_streams`, when given, counts the stream as open until the task
/// ends.
void spawn_drain(const AppContext& ctx, UniqueFd read_end, std::string service_id, std::string stream,
                 std::shared_ptr<std::atomic<int>> open_streams = nullptr);

}  // namespace corvel
