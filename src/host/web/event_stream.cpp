// A page's event stream: one long response that carries the core's events, one batch per line.
#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "host/common/event_outbox.hpp"
#include "host/web/http_exchange.hpp"

namespace corvel::web {
namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

/// One page's event stream: a response that never ends, one batch per line. What the page has
/// not taken yet waits in its outbox, which bounds it; the socket holds little beyond that.
struct EventStream {
  explicit EventStream(tcp::socket s, host::EventOutbox::Limits limits)
      : socket(std::move(s)), wake(socket.get_executor()), outbox(std::make_shared<host::EventOutbox>(limits)) {}

  void close() {
    if (closed) return;
    closed = true;
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    wake.cancel();
  }

  tcp::socket socket;
  asio::steady_timer wake;
  std::shared_ptr<host::EventOutbox> outbox;
  bool closed = false;
  bool finishing = false;  // the host ends: write what waits, then close
};

asio::awaitable<void> serve_events(Serving& serving, beast::tcp_stream stream, Request req) {
  if (co_await refuse_unless_allowed(serving, stream, req, "/events")) co_return;
  stream.expires_never();
  auto events_stream = std::make_shared<EventStream>(stream.release_socket(), serving.options.event_limits);
  auto& socket = events_stream->socket;
  beast::error_code ignored;
  // What the kernel holds for a slow page cannot be skipped any more: keep it small, so that a
  // flood waits in the outbox, where the oldest lines give way.
  socket.set_option(asio::socket_base::send_buffer_size(256 * 1024), ignored);
  // A body that ends when the connection does: no length, no chunks, nothing to cache.
  static constexpr std::string_view kHead =
      "HTTP/1.1 200 OK\r\nServer: Corvel\r\nContent-Type: application/x-ndjson; charset=utf-8\r\n"
      "Cache-Control: no-store\r\nX-Content-Type-Options: nosniff\r\nConnection: close\r\n\r\n";
  auto [head_ec, head_n] = co_await asio::async_write(socket, asio::buffer(kHead), use_tuple);
  if (head_ec || serving.stopping) co_return;

  auto& outbox = *events_stream->outbox;
  outbox.listen_all();
  outbox.set_wake([gate = serving.gate, weak = std::weak_ptr<EventStream>(events_stream)] {
    gate->post([weak] {
      if (auto s = weak.lock()) s->wake.cancel();
    });
  });
  serving.events->attach(events_stream->outbox);
  serving.streams.push_back(events_stream);
  serving.stream_count.store(serving.streams.size());

  // The page sends nothing more; its end (or a reset) is what this read finds.
  asio::co_spawn(
      serving.io,
      [events_stream]() -> asio::awaitable<void> {
        std::array<char, 256> sink;
        for (;;) {
          auto [ec, n] = co_await events_stream->socket.async_read_some(asio::buffer(sink), use_tuple);
          if (ec) break;
        }
        events_stream->close();
      },
      asio::detached);

  while (!events_stream->closed) {
    std::optional<std::string> batch = outbox.take();
    if (!batch) {
      if (events_stream->finishing) break;
      events_stream->wake.expires_at(asio::steady_timer::time_point::max());
      co_await events_stream->wake.async_wait(use_tuple);
      continue;
    }
    batch->push_back('\n');
    auto [ec, n] = co_await asio::async_write(socket, asio::buffer(*batch), use_tuple);
    if (ec) break;
  }
  events_stream->close();
  serving.events->detach(events_stream->outbox.get());
  std::erase(serving.streams, events_stream);
  serving.stream_count.store(serving.streams.size());
  if (serving.stopping && serving.streams.empty()) serving.io.stop();
}

bool finish_streams(Serving& serving, bool at_once) {
  for (const auto& s : std::vector(serving.streams)) {
    if (at_once) {
      s->close();
    } else {
      s->finishing = true;
      s->wake.cancel();
    }
  }
  return serving.streams.empty() || at_once;
}

void release_streams(Serving& serving) {
  finish_streams(serving, /*at_once=*/true);
  for (const auto& stream : serving.streams) serving.events->detach(stream->outbox.get());
  serving.streams.clear();
}

Serving::~Serving() {
  for (const auto& stream : streams) events->detach(stream->outbox.get());
}

}  // namespace corvel::web
