#pragma once
// The checks that tell when a run is ready besides its ports: a line of its output that
// matches, or an HTTP answer on its port. Each says what it finds to the service's state
// machine as ReadinessSeen.
#include <chrono>
#include <cstdint>
#include <string>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "commands/output_drain.hpp"
#include "state/app_context.hpp"

namespace corvel {

/// How long one HTTP try may take.
inline constexpr std::chrono::seconds kHttpTryLimit{1};
/// Failed tries in a row after which a ready service no longer counts as ready.
inline constexpr int kHttpFailuresToUnready = 3;

/// A hook for the run's output: the first line (either stream, escape sequences removed) that
/// the ECMAScript expression matches makes the run ready. Nothing when the expression is not
/// valid.
LineHook log_line_check(const AppContext& ctx, std::string service_id, uint64_t run, const std::string& pattern);

/// Tries `GET http://127.0.0.1:{port}{path}` until it answers 200 to 399 (quickly until then,
/// once a second after), as long as the run lives; a ready run that fails three times in a row
/// is told it is no longer ready.
void spawn_http_check(const AppContext& ctx, std::string service_id, uint64_t run, uint16_t port, std::string path);

/// One try: whether the answer's status is from 200 to 399 within `limit`.
boost::asio::awaitable<bool> http_check_passes(boost::asio::any_io_executor executor, uint16_t port, std::string path,
                                               std::chrono::milliseconds limit);

}  // namespace corvel
