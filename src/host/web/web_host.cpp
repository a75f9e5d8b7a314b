#include "host/web/web_host.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <csignal>
#include <deque>
#include <mutex>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "host/web/bridge_protocol.hpp"
#include "host/web/host_services.hpp"
#include "host/web/page_serving.hpp"
#include "host/web/web_access.hpp"
#include "support/background_task.hpp"
#include "support/os_error.hpp"

namespace corvel::web {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
constexpr std::string_view kIndexPath = "/index.html";

using Message = std::shared_ptr<const std::string>;
using Request = http::request<http::string_body>;
using Response = http::response<http::string_body>;

/// Lets other threads hand work to the host's loop for exactly as long as the host exists.
class LoopGate {
 public:
  explicit LoopGate(asio::io_context& io) : io_(&io) {}
  template <class F>
  void post(F&& fn) {
    std::lock_guard guard(mutex_);
    if (io_) asio::post(*io_, std::forward<F>(fn));
  }
  void close() {
    std::lock_guard guard(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  asio::io_context* io_;
};

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

Response plain_response(http::status status, const Request& req, std::string_view text) {
  Response res{status, req.version()};
  res.set(http::field::server, "Corvel");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text) + "\n";
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

}  // namespace

class Session;
struct EventStream;

struct WebHost::Impl {
  Impl(const CommandDispatcher& dispatcher_, std::shared_ptr<host::EventFanout> events_, WebHostOptions options_)
      : dispatcher(dispatcher_),
        events(std::move(events_)),
        options(std::move(options_)),
        token(options.token.empty() ? new_session_token() : options.token),
        gate(std::make_shared<LoopGate>(io)) {}

  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io};
  const CommandDispatcher& dispatcher;
  std::shared_ptr<host::EventFanout> events;
  const WebHostOptions options;
  const std::string token;
  uint16_t port = 0;
  std::shared_ptr<LoopGate> gate;
  std::optional<std::string> index_html;  // the entry document with the bridge, made once
  std::vector<std::shared_ptr<Session>> sessions;
  std::vector<std::shared_ptr<EventStream>> streams;
  std::atomic<size_t> clients{0};
  std::atomic<size_t> stream_count{0};
  bool stopping = false;
  int signals_seen = 0;
  // Ending waits this long at most for the event streams to hand over what they still hold.
  asio::steady_timer ending{io};

  asio::awaitable<void> accept_loop();
  asio::awaitable<void> serve_connection(tcp::socket socket);
  asio::awaitable<void> serve_bridge(beast::tcp_stream stream, Request req);
  asio::awaitable<void> serve_events(beast::tcp_stream stream, Request req);
  asio::awaitable<bool> refuse_unless_allowed(beast::tcp_stream& stream, const Request& req, std::string_view path);
  Response respond(const Request& req) const;
  bool handle_request(const std::shared_ptr<Session>& session, std::string_view text);
  void forget(Session* session);
  /// Ends serving; unless at_once, the event streams first hand over what they still hold.
  void shutdown(bool at_once = false);
  void wait_for_signal();
};

/// One bridge client: calls come in, replies go out in the order they finish. Lives on the
/// host's loop; what waits to be sent is bounded.
class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(beast::tcp_stream stream, WebHost::Impl& host) : ws(std::move(stream)), host_(host) {}

  websocket::stream<beast::tcp_stream> ws;

  bool closed() const { return closed_; }

  void send_reply(Message message) {
    if (closed_) return;
    if (backlog_ + message->size() > host_.options.max_client_backlog) {
      // This client stopped reading its answers; it must not cost unbounded memory.
      drop();
      return;
    }
    backlog_ += message->size();
    replies_.push_back(std::move(message));
    if (!writing_) write_next();
  }

  /// Ends the connection at once, without a closing handshake.
  void drop() {
    if (closed_) return;
    closed_ = true;
    replies_.clear();
    backlog_ = 0;
    beast::error_code ignored;
    auto& socket = beast::get_lowest_layer(ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    host_.forget(this);
  }

 private:
  void write_next() {
    writing_ = true;
    Message message = std::move(replies_.front());
    replies_.pop_front();
    ws.text(true);
    // The message rides along with the handler so its bytes outlive the write.
    ws.async_write(asio::buffer(*message), [self = shared_from_this(), message](beast::error_code ec, size_t) {
      self->writing_ = false;
      if (self->closed_) return;
      if (ec) {
        self->drop();
        return;
      }
      self->backlog_ -= message->size();
      if (!self->replies_.empty()) self->write_next();
    });
  }

  WebHost::Impl& host_;
  std::deque<Message> replies_;
  size_t backlog_ = 0;  // bytes queued or being written
  bool writing_ = false;
  bool closed_ = false;
};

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

asio::awaitable<void> WebHost::Impl::accept_loop() {
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (stopping || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: pause rather than spin.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    asio::co_spawn(io, serve_connection(std::move(socket)), ReportFailure("serving a connection"));
  }
}

asio::awaitable<void> WebHost::Impl::serve_connection(tcp::socket socket) {
  beast::tcp_stream stream(std::move(socket));
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    stream.expires_after(std::chrono::seconds(60));
    auto [ec, n] = co_await http::async_read(stream, buffer, parser, use_tuple);
    if (ec) break;
    Request req = parser.release();
    if (websocket::is_upgrade(req)) {
      co_await serve_bridge(std::move(stream), std::move(req));
      co_return;
    }
    if (req.method() == http::verb::get && target_path(sv(req.target())) == "/events") {
      co_await serve_events(std::move(stream), std::move(req));
      co_return;
    }
    Response res = respond(req);
    const bool keep_alive = res.keep_alive();
    auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
    if (write_ec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

Response WebHost::Impl::respond(const Request& req) const {
  // A page from another site that made its own name resolve to 127.0.0.1 sends its own Host.
  if (req.count(http::field::host) != 1 || !host_allowed(sv(req[http::field::host]), port))
    return plain_response(http::status::forbidden, req, "Forbidden");
  if (req.method() != http::verb::get) {
    Response res = plain_response(http::status::method_not_allowed, req, "Method Not Allowed");
    res.set(http::field::allow, "GET");
    return res;
  }
  std::string_view path = target_path(sv(req.target()));
  if (path == "/") path = kIndexPath;
  if (path == "/bridge") {
    Response res = plain_response(http::status::upgrade_required, req, "Upgrade Required");
    res.set(http::field::upgrade, "websocket");
    return res;
  }
  const PageAsset* asset = options.pages.find ? options.pages.find(path) : nullptr;
  if (!asset) return plain_response(http::status::not_found, req, "Not Found");

  Response res{http::status::ok, req.version()};
  res.set(http::field::server, "Corvel");
  res.set(http::field::content_type, sv(asset->content_type));
  res.set(http::field::cache_control, "no-cache");
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  if (asset->path == kIndexPath) {
    // The entry document carries the bridge, so it is always sent as edited text.
    if (!index_html) return plain_response(http::status::internal_server_error, req, "Damaged page file");
    res.body() = *index_html;
  } else {
    res.set(http::field::vary, "Accept-Encoding");
    if (accepts_brotli(sv(req[http::field::accept_encoding]))) {
      res.set(http::field::content_encoding, "br");
      res.body() = std::string(asset->brotli);
    } else {
      auto expanded = options.pages.expand ? options.pages.expand(*asset) : std::nullopt;
      if (!expanded) return plain_response(http::status::internal_server_error, req, "Damaged page file");
      res.body() = std::move(*expanded);
    }
  }
  res.prepare_payload();
  return res;
}

asio::awaitable<bool> WebHost::Impl::refuse_unless_allowed(beast::tcp_stream& stream, const Request& req,
                                                            std::string_view path) {
  std::optional<std::string_view> origin;
  if (const auto it = req.find(http::field::origin); it != req.end()) origin = sv(it->value());
  const bool allowed = req.count(http::field::host) == 1 && req.count(http::field::origin) <= 1 &&
                       bridge_request_allowed(path, sv(req.target()), sv(req[http::field::host]), origin, port, token);
  if (allowed && !stopping) co_return false;
  const bool known = target_path(sv(req.target())) == path;
  Response res = plain_response(known ? http::status::forbidden : http::status::not_found, req,
                                known ? "Forbidden" : "Not Found");
  res.keep_alive(false);
  co_await http::async_write(stream, res, use_tuple);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  co_return true;
}

asio::awaitable<void> WebHost::Impl::serve_bridge(beast::tcp_stream stream, Request req) {
  if (co_await refuse_unless_allowed(stream, req, "/bridge")) co_return;

  auto session = std::make_shared<Session>(std::move(stream), *this);
  auto& ws = session->ws;
  // The WebSocket keeps its own timeouts; the HTTP read deadline must not cut it off.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "Corvel"); }));
  ws.read_message_max(options.max_message_bytes);
  // One frame per message: event batches are large and a page pays per frame.
  ws.auto_fragment(false);
  auto [accept_ec] = co_await ws.async_accept(req, use_tuple);
  if (accept_ec || stopping) co_return;

  sessions.push_back(session);
  clients.store(sessions.size());

  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (read_ec || session->closed()) break;
    const auto bytes = buffer.cdata();
    const bool understood =
        ws.got_text() && handle_request(session, {static_cast<const char*>(bytes.data()), bytes.size()});
    buffer.consume(buffer.size());
    if (buffer.capacity() > (1u << 20)) buffer.shrink_to_fit();
    if (!understood) {
      // No id to answer to: the peer does not speak this protocol.
      co_await ws.async_close(websocket::close_reason(websocket::close_code::policy_error), use_tuple);
      break;
    }
  }
  session->drop();
}

bool WebHost::Impl::handle_request(const std::shared_ptr<Session>& session, std::string_view text) {
  auto parsed = parse_bridge_request(text);
  if (!parsed) return false;
  if (auto* refusal = std::get_if<BridgeRefusal>(&*parsed)) {
    session->send_reply(std::make_shared<const std::string>(reply_text(refusal->id, CommandReply{false, refusal->error})));
    return true;
  }
  auto& call = std::get<BridgeCall>(*parsed);
  std::string name = std::move(call.cmd);
  Json args = std::move(call.args);
  std::string id = std::move(call.id);

  // Replies come from pool threads, so they travel to this loop before touching the socket.
  ReplyFn reply = [gate = gate, client = std::weak_ptr<Session>(session), id = std::move(id)](CommandReply r) {
    auto message = std::make_shared<const std::string>(reply_text(id, r));
    gate->post([client, message]() mutable {
      if (auto s = client.lock()) s->send_reply(std::move(message));
    });
  };
  if (is_host_service(name)) {
    asio::post(dispatcher.context().executor,
               [name = std::move(name), args = std::move(args), reply = std::move(reply)] {
                 CommandReply answer;
                 try {
                   auto result = call_host_service(name, args);
                   answer = result ? CommandReply{true, compact(result.value())} : CommandReply{false, result.error()};
                 } catch (...) {
                   answer = CommandReply{false, failure_text(std::current_exception())};
                 }
                 reply(std::move(answer));
               });
  } else {
    dispatcher.dispatch(name, std::move(args), std::move(reply));
  }
  return true;
}

asio::awaitable<void> WebHost::Impl::serve_events(beast::tcp_stream stream, Request req) {
  if (co_await refuse_unless_allowed(stream, req, "/events")) co_return;
  stream.expires_never();
  auto events_stream = std::make_shared<EventStream>(stream.release_socket(), options.event_limits);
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
  if (head_ec || stopping) co_return;

  auto& outbox = *events_stream->outbox;
  outbox.listen_all();
  outbox.set_wake([gate = gate, weak = std::weak_ptr<EventStream>(events_stream)] {
    gate->post([weak] {
      if (auto s = weak.lock()) s->wake.cancel();
    });
  });
  events->attach(events_stream->outbox);
  streams.push_back(events_stream);
  stream_count.store(streams.size());

  // The page sends nothing more; its end (or a reset) is what this read finds.
  asio::co_spawn(
      io,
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
  events->detach(events_stream->outbox.get());
  std::erase(streams, events_stream);
  stream_count.store(streams.size());
  if (stopping && streams.empty()) io.stop();
}

void WebHost::Impl::forget(Session* session) {
  std::erase_if(sessions, [session](const auto& s) { return s.get() == session; });
  clients.store(sessions.size());
}

void WebHost::Impl::shutdown(bool at_once) {
  stopping = true;
  beast::error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  for (const auto& session : std::vector(sessions)) session->drop();
  if (streams.empty() || at_once) {
    for (const auto& s : std::vector(streams)) s->close();
    io.stop();
    return;
  }
  // The last events (the final statuses of services stopped on the way out) still reach the
  // pages that are reading; one that is not gets a second.
  for (const auto& s : streams) {
    s->finishing = true;
    s->wake.cancel();
  }
  ending.expires_after(std::chrono::seconds(1));
  ending.async_wait([this](const beast::error_code& error) {
    if (error) return;
    for (const auto& s : std::vector(streams)) s->close();
    io.stop();
  });
}

void WebHost::Impl::wait_for_signal() {
  signals.async_wait([this](const beast::error_code& error, int) {
    if (error || stopping) return;
    if (++signals_seen == 1 && options.on_first_signal) {
      options.on_first_signal();
      wait_for_signal();
      return;
    }
    shutdown(/*at_once=*/signals_seen > 1);
  });
}

Expected<std::unique_ptr<WebHost>> WebHost::open(const CommandDispatcher& dispatcher,
                                                 std::shared_ptr<host::EventFanout> events, WebHostOptions options) {
  const uint16_t wanted = options.port;
  auto impl = std::make_unique<Impl>(dispatcher, std::move(events), std::move(options));
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), wanted);
  const auto cannot = [&](const beast::error_code& ec) {
    const std::string reason = ec.category() == asio::error::get_system_category() ? os_error_text(ec.value()) : ec.message();
    return fail("Cannot serve on 127.0.0.1:" + std::to_string(wanted) + ": " + reason);
  };
  beast::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return cannot(ec);
  // Lets a restart take the port while old connections linger in TIME_WAIT; a live listener
  // still makes bind fail.
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl->acceptor.bind(endpoint, ec);
  if (ec) return cannot(ec);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return cannot(ec);
  impl->port = impl->acceptor.local_endpoint().port();

  if (const auto& pages = impl->options.pages; pages.find && pages.expand)
    if (const PageAsset* index = pages.find(kIndexPath))
      if (auto html = pages.expand(*index)) impl->index_html = with_bridge_script(*html);

  Impl* raw = impl.get();
  if (raw->options.stop_on_signals) {
    raw->signals.add(SIGINT, ec);
    if (!ec) raw->signals.add(SIGTERM, ec);
    if (ec) return cannot(ec);
    raw->wait_for_signal();
  }
  return std::unique_ptr<WebHost>(new WebHost(std::move(impl)));
}

WebHost::WebHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebHost::~WebHost() {
  impl_->gate->close();
  for (const auto& s : impl_->streams) impl_->events->detach(s->outbox.get());
}

uint16_t WebHost::port() const { return impl_->port; }
const std::string& WebHost::token() const { return impl_->token; }
std::string WebHost::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/#token=" + impl_->token;
}
size_t WebHost::client_count() const { return impl_->clients.load(); }
size_t WebHost::event_stream_count() const { return impl_->stream_count.load(); }

void WebHost::run() {
  Impl& host = *impl_;
  asio::co_spawn(host.io, host.accept_loop(), ReportFailure("accepting connections"));
  host.io.run();
}

void WebHost::stop() {
  Impl* host = impl_.get();
  asio::post(host->io, [host] { host->shutdown(); });
}

}  // namespace corvel::web
