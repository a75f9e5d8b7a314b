/*
 * Reads a child's output pipe in a coroutine until it ends or fails, cuts the bytes into lines and
 * passes each batch to the hook, the event, the log file and the recent lines. Each drain holds
 * one count in the shared open_streams, which spawn_drain raises and OpenStream lowers.
 * output_drained polls that count, so a run's end can wait for its last lines.
 */
#include "commands/output_drain.hpp"

#include <fcntl.h>

#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/background_task.hpp"
#include "support/backoff.hpp"
#include "support/line_splitter.hpp"
#include "support/time_stamp.hpp"

namespace asio = boost::asio;

namespace corvel {
namespace {

// Leaves `lines` empty, so the read loop can use the same vector again without delivering a line
// twice.
void deliver_lines(const AppContext& ctx, const std::string& service_id, const std::string& stream,
                   std::vector<std::string>& lines, const LineHook& on_lines) {
  if (lines.empty()) return;
  if (on_lines) on_lines(lines);
  // Lines taken from one read were taken at the same moment.
  const std::string taken_at = time_stamp_now();
  emit_logs(ctx, LogLines{service_id, stream, taken_at, lines});
  keep_in_log_file(ctx, service_id, stream, taken_at, lines);
  ctx.state->push_logs(service_id, stream, taken_at, lines);
  lines.clear();
}

// Counts a stream as open until its drain ends, however it ends.
class OpenStream {
 public:
  explicit OpenStream(std::shared_ptr<std::atomic<int>> open) : open_(std::move(open)) {}
  OpenStream(const OpenStream&) = delete;
  OpenStream& operator=(const OpenStream&) = delete;
  ~OpenStream() {
    if (open_) open_->fetch_sub(1);
  }

 private:
  std::shared_ptr<std::atomic<int>> open_;
};

const asio::any_io_executor& reader_of(const AppContext& ctx) {
  return ctx.output_reader ? ctx.output_reader : ctx.executor;
}

asio::awaitable<void> drain(AppContext ctx, UniqueFd fd, std::string service_id, std::string stream,
                            std::shared_ptr<std::atomic<int>> open_streams, LineHook on_lines) {
  // Declared before `input` and so destroyed after it: the descriptor is closed by the time the
  // count falls.
  const OpenStream counted(std::move(open_streams));
  // A larger pipe lets a chatty child run ahead while a batch is being delivered.
  ::fcntl(fd.get(), F_SETPIPE_SZ, 1 << 20);
  asio::posix::stream_descriptor input(reader_of(ctx), fd.release());
  LineSplitter splitter;
  std::vector<std::string> lines;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    // as_tuple hands the error back as a value instead of throwing, so the loop can still deliver
    // what was read before it stops.
    auto [ec, n] = co_await input.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (n > 0) splitter.feed(std::string_view(buffer.data(), n), lines);
    // Only a regular end of the stream flushes the splitter; after another error just the lines
    // feed has given out are delivered.
    if (ec == asio::error::eof) splitter.finish(lines);
    deliver_lines(ctx, service_id, stream, lines, on_lines);
    if (ec) break;
  }
}

}  // namespace

void spawn_drain(const AppContext& ctx, UniqueFd read_end, std::string service_id, std::string stream,
                 std::shared_ptr<std::atomic<int>> open_streams, LineHook on_lines) {
  // Counted here and not in the coroutine, which may start later: an output_drained called right
  // after this must already see the stream as open.
  if (open_streams) open_streams->fetch_add(1);
  // service_id and stream are copied, not moved, because the failure text in the last argument
  // reads them too and arguments are evaluated in no fixed order.
  asio::co_spawn(reader_of(ctx),
                 drain(ctx, std::move(read_end), service_id, stream, std::move(open_streams), std::move(on_lines)),
                 ReportFailure("reading " + stream + " of service " + service_id));
}

// open_streams must not be null. Running out of time is not reported, and as the deadline is
// checked only between sleeps, the wait can pass `limit` by up to one backoff step.
asio::awaitable<void> output_drained(std::shared_ptr<std::atomic<int>> open_streams, std::chrono::milliseconds limit) {
  asio::steady_timer tick(co_await asio::this_coro::executor);
  Backoff backoff;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (open_streams->load() > 0 && std::chrono::steady_clock::now() < deadline) {
    tick.expires_after(backoff.next());
    co_await tick.async_wait(asio::use_awaitable);
  }
}

}  // namespace corvel
