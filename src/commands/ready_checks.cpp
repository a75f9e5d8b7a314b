/*
 * Watches a run for signs that it is ready and tells the service through tell_service, as
 * ReadinessSeen with the run's number. The output check is a hook that tests batches of lines
 * against a pattern and reports the first match only. The HTTP check is a coroutine that keeps
 * trying while the run is live and reports just the changes between ready and not ready. A pattern
 * or path that cannot be used is printed to stderr, and no check begins for it.
 */
#include "commands/ready_checks.hpp"

#include <atomic>
#include <cstdio>
#include <memory>
#include <regex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http.hpp>

#include "commands/process.hpp"
#include "state/service_registry.hpp"
#include "support/background_task.hpp"
#include "support/escape_sequences.hpp"

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;

namespace corvel {
namespace {

// Failures come back as an error in the result tuple instead of an exception, so a refused
// connection is simply a try that did not pass.
constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::chrono::milliseconds kTryAgainSoon{100};
constexpr std::chrono::seconds kTryAgainWhenReady{1};

// A request target that cannot change what is sent: a path, and nothing that ends the line.
std::optional<std::string> request_target(std::string path) {
  // The empty test comes first because front() needs at least one character. "health" becomes
  // "/health", and an empty path becomes "/".
  if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
  // The byte must be unsigned: as a signed char, UTF-8 bytes from 0x80 up would be negative and be
  // refused as control characters.
  for (const unsigned char c : path)
    if (c <= 0x20 || c == 0x7f) return std::nullopt;
  return path;
}

// Parameters are taken by value because the coroutine goes on after spawn_http_check has returned,
// when references to the caller's strings would dangle.
asio::awaitable<void> keep_checking(AppContext ctx, std::string service_id, uint64_t run, uint16_t port,
                                    std::string path) {
  asio::steady_timer pause(ctx.executor);
  bool ready = false;
  // Counts only while ready. With a limit of three, fail, fail, pass starts again from zero, while
  // fail, fail, fail reports the service as not ready.
  int failures = 0;
  while (is_live_run(*ctx.state, service_id, run)) {
    const bool passed = co_await http_check_passes(ctx.executor, port, path, kHttpTryLimit);
    if (passed) {
      failures = 0;
      if (!ready) {
        ready = true;
        tell_service(ctx, service_id, event::ReadinessSeen{run, true});
      }
    } else if (ready && ++failures >= kHttpFailuresToUnready) {
      ready = false;
      failures = 0;
      tell_service(ctx, service_id, event::ReadinessSeen{run, false});
    }
    pause.expires_after(ready ? std::chrono::milliseconds(kTryAgainWhenReady) : kTryAgainSoon);
    co_await pause.async_wait(asio::use_awaitable);
  }
}

}  // namespace

LineHook log_line_check(const AppContext& ctx, std::string service_id, uint64_t run, const std::string& pattern) {
  // Sits behind a shared_ptr because an atomic cannot be copied; copies of the hook then share one
  // seen flag.
  struct Check {
    std::regex expression;
    std::atomic<bool> seen{false};
  };
  std::shared_ptr<Check> check;
  try {
    check = std::make_shared<Check>();
    check->expression = std::regex(pattern, std::regex::ECMAScript);
  } catch (const std::regex_error& error) {
    std::fprintf(stderr, "corvel: the ready pattern of service %s is not valid: %s\n", service_id.c_str(), error.what());
    return nullptr;
  }
  return [ctx, service_id = std::move(service_id), run, check](const std::vector<std::string>& lines) {
    if (check->seen.load(std::memory_order_relaxed)) return;
    for (const auto& line : lines) {
      if (!std::regex_search(without_escape_sequences(line), check->expression)) continue;
      // The relaxed load above is only a shortcut. This exchange decides: if two callers match at
      // the same moment, just one gets false and posts.
      if (check->seen.exchange(true)) return;
      // Away from the output's reader: what becomes ready may start its dependents.
      asio::post(ctx.executor, [ctx, service_id, run] { tell_service(ctx, service_id, event::ReadinessSeen{run, true}); });
      return;
    }
  };
}

void spawn_http_check(const AppContext& ctx, std::string service_id, uint64_t run, uint16_t port, std::string path) {
  auto target = request_target(std::move(path));
  if (!target) {
    std::fprintf(stderr, "corvel: the ready check path of service %s is not a path\n", service_id.c_str());
    return;
  }
  // The id is copied, not moved, because the failure text in the next argument reads it too.
  asio::co_spawn(ctx.executor, keep_checking(ctx, service_id, run, port, std::move(*target)),
                 ReportFailure("checking whether service " + service_id + " is ready"));
}

asio::awaitable<bool> http_check_passes(asio::any_io_executor executor, uint16_t port, std::string path,
                                        std::chrono::milliseconds limit) {
  beast::tcp_stream stream(executor);
  // Set once, so connecting, writing and reading the header share this one limit. When it passes,
  // the pending step ends with an error and the try fails.
  stream.expires_after(limit);
  const asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  auto [connect_error] = co_await stream.async_connect(endpoint, use_tuple);
  if (connect_error) co_return false;
  http::request<http::empty_body> request{http::verb::get, path, 11};
  request.set(http::field::host, "127.0.0.1:" + std::to_string(port));
  request.set(http::field::user_agent, "Corvel ready check");
  request.set(http::field::connection, "close");
  auto [write_error, written] = co_await http::async_write(stream, request, use_tuple);
  if (write_error) co_return false;
  beast::flat_buffer buffer;
  http::response_parser<http::empty_body> parser;
  // The status is all that counts, so reading stops at the header and a long body cannot hold up
  // the try.
  auto [read_error, read] = co_await http::async_read_header(stream, buffer, parser, use_tuple);
  if (read_error) co_return false;
  const unsigned status = parser.get().result_int();
  beast::error_code ignored;
  stream.socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  co_return status >= 200 && status <= 399;
}

}  // namespace corvel
