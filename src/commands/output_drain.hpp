#pragma once
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "state/app_context.hpp"
#include "support/unique_fd.hpp"

namespace corvel {

/// Looks at each batch of a run's lines as they are read.
using LineHook = std::function<void(const std::vector<std::string>& lines)>;

/// Starts a detached task that turns each line of a child's output stream into history and
/// "service-log" events. `open_streams`, when given, counts the stream as open until the task
/// ends; `on_lines`, when given, sees each batch of lines once it is delivered.
void spawn_drain(const AppContext& ctx, UniqueFd read_end, std::string service_id, std::string stream,
                 std::shared_ptr<std::atomic<int>> open_streams = nullptr, LineHook on_lines = nullptr);

/// Waits until the counted streams have closed, so that a run's last lines come before its
/// final status; `limit` at the most, since a process outside the run may keep a pipe open.
boost::asio::awaitable<void> output_drained(std::shared_ptr<std::atomic<int>> open_streams,
                                            std::chrono::milliseconds limit = std::chrono::milliseconds(250));

}  // namespace corvel
