// One connection of the web host: page files over HTTP or the bridge's WebSocket, or handed to
// the event stream (event_stream.cpp).
#include <algorithm>
#include <array>
#include <chrono>
#include <deque>

#include <boost/beast/websocket.hpp>

#include "host/common/page_calls.hpp"
#include "host/web/bridge_protocol.hpp"
#include "host/web/host_services.hpp"
#include "host/web/page_serving.hpp"
#include "host/web/http_exchange.hpp"
#include "host/web/serving.hpp"
#include "host/web/web_access.hpp"

namespace corvel::web {
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

using Message = std::shared_ptr<const std::string>;

Response plain_response(http::status status, const Request& req, std::string_view text) {
  Response res{status, req.version()};
  res.set(http::field::server, "Corvel");
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.body() = std::string(text) + "\n";
  res.keep_alive(req.keep_alive());
  res.prepare_payload();
  return res;
}

/// One bridge client: calls come in, replies go out in the order they finish. Lives on the
/// host's loop; what waits to be sent is bounded.
class BridgeSession : public std::enable_shared_from_this<BridgeSession> {
 public:
  BridgeSession(beast::tcp_stream stream, Serving& serving) : ws(std::move(stream)), serving_(serving) {}

  websocket::stream<beast::tcp_stream> ws;

  bool closed() const { return closed_; }

  void send_reply(Message message) {
    if (closed_) return;
    if (backlog_ + message->size() > serving_.options.max_client_backlog) {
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
    std::erase_if(serving_.sessions, [this](const auto& s) { return s.get() == this; });
    serving_.client_count.store(serving_.sessions.size());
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

  Serving& serving_;
  std::deque<Message> replies_;
  size_t backlog_ = 0;  // bytes queued or being written
  bool writing_ = false;
  bool closed_ = false;
};

namespace {

Response page_response(const Serving& serving, const Request& req) {
  // A page from another site that made its own name resolve to 127.0.0.1 sends its own Host.
  if (req.count(http::field::host) != 1 || !host_allowed(sv(req[http::field::host]), serving.port))
    return plain_response(http::status::forbidden, req, "Forbidden");
  if (req.method() != http::verb::get) {
    Response res = plain_response(http::status::method_not_allowed, req, "Method Not Allowed");
    res.set(http::field::allow, "GET");
    return res;
  }
  const std::string_view path = target_path(sv(req.target()));
  if (path == "/bridge") {
    Response res = plain_response(http::status::upgrade_required, req, "Upgrade Required");
    res.set(http::field::upgrade, "websocket");
    return res;
  }
  // The entry document carries the bridge, so it is always sent as edited text.
  const host::PageRequest page{path, accepts_brotli(sv(req[http::field::accept_encoding])), with_bridge_script};
  host::PageAnswer answer = host::answer_page_request(page, serving.options.pages);

  Response res{static_cast<http::status>(answer.status), req.version()};
  res.set(http::field::server, "Corvel");
  res.set(http::field::content_type, answer.content_type);
  res.set("X-Content-Type-Options", "nosniff");
  res.keep_alive(req.keep_alive());
  if (answer.status == 200) {
    res.set(http::field::cache_control, "no-cache");
    if (path != "/" && path != host::kEntryDocument) res.set(http::field::vary, "Accept-Encoding");
    if (answer.brotli) res.set(http::field::content_encoding, "br");
  }
  res.body() = std::move(answer.body);
  res.prepare_payload();
  return res;
}

}  // namespace

asio::awaitable<bool> refuse_unless_allowed(const Serving& serving, beast::tcp_stream& stream, const Request& req,
                                            std::string_view path) {
  std::optional<std::string_view> origin;
  if (const auto it = req.find(http::field::origin); it != req.end()) origin = sv(it->value());
  const bool allowed =
      req.count(http::field::host) == 1 && req.count(http::field::origin) <= 1 &&
      bridge_request_allowed(path, sv(req.target()), sv(req[http::field::host]), origin, serving.port, serving.token);
  if (allowed && !serving.stopping) co_return false;
  const bool known = target_path(sv(req.target())) == path;
  Response res = plain_response(known ? http::status::forbidden : http::status::not_found, req,
                                known ? "Forbidden" : "Not Found");
  res.keep_alive(false);
  co_await http::async_write(stream, res, use_tuple);
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
  co_return true;
}

namespace {

/// Hands one bridge message to the core or to the host's own services; false when it is not a
/// request this protocol knows.
bool handle_request(Serving& serving, const std::shared_ptr<BridgeSession>& session, std::string_view text) {
  auto parsed = parse_bridge_request(text);
  if (!parsed) return false;
  if (auto* refusal = std::get_if<BridgeRefusal>(&*parsed)) {
    session->send_reply(std::make_shared<const std::string>(reply_text(refusal->id, CommandReply{false, refusal->error})));
    return true;
  }
  auto& call = std::get<BridgeCall>(*parsed);
  // Replies come from pool threads, so they travel to this loop before touching the socket.
  host::FnReply reply{[gate = serving.gate, client = std::weak_ptr<BridgeSession>(session), id = std::move(call.id)](CommandReply r) {
    auto message = std::make_shared<const std::string>(reply_text(id, r));
    gate->post([client, message]() mutable {
      if (auto s = client.lock()) s->send_reply(std::move(message));
    });
  }};
  host::route_page_call(*serving.core, serving.services, std::move(call.cmd), std::move(call.args), std::move(reply),
                        host::FnReply::for_core);
  return true;
}

asio::awaitable<void> serve_bridge(Serving& serving, beast::tcp_stream stream, Request req) {
  if (co_await refuse_unless_allowed(serving, stream, req, "/bridge")) co_return;

  auto session = std::make_shared<BridgeSession>(std::move(stream), serving);
  auto& ws = session->ws;
  // The WebSocket keeps its own timeouts; the HTTP read deadline must not cut it off.
  beast::get_lowest_layer(ws).expires_never();
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  ws.set_option(websocket::stream_base::decorator(
      [](websocket::response_type& res) { res.set(http::field::server, "Corvel"); }));
  ws.read_message_max(serving.options.max_message_bytes);
  // One frame per message: a page pays per frame.
  ws.auto_fragment(false);
  auto [accept_ec] = co_await ws.async_accept(req, use_tuple);
  if (accept_ec || serving.stopping) co_return;

  serving.sessions.push_back(session);
  serving.client_count.store(serving.sessions.size());

  beast::flat_buffer buffer;
  for (;;) {
    auto [read_ec, n] = co_await ws.async_read(buffer, use_tuple);
    if (read_ec || session->closed()) break;
    const auto bytes = buffer.cdata();
    const bool understood =
        ws.got_text() && handle_request(serving, session, {static_cast<const char*>(bytes.data()), bytes.size()});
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

}  // namespace

asio::awaitable<void> serve_connection(Serving& serving, tcp::socket socket) {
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
      co_await serve_bridge(serving, std::move(stream), std::move(req));
      co_return;
    }
    if (req.method() == http::verb::get && target_path(sv(req.target())) == "/events") {
      co_await serve_events(serving, std::move(stream), std::move(req));
      co_return;
    }
    Response res = page_response(serving, req);
    const bool keep_alive = res.keep_alive();
    auto [write_ec, written] = co_await http::async_write(stream, res, use_tuple);
    if (write_ec || !keep_alive) break;
  }
  beast::error_code ignored;
  stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
}


void release_connections(Serving& serving) {
  drop_sessions(serving);
  serving.sessions.clear();
  release_streams(serving);
}

void drop_sessions(Serving& serving) {
  for (const auto& session : std::vector(serving.sessions)) session->drop();
}

}  // namespace corvel::web
