// The web host's lifecycle: the listening port, signals, and how serving ends.
#include "host/web/web_host.hpp"

#include <chrono>
#include <csignal>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "host/web/host_services.hpp"
#include "host/web/serving.hpp"
#include "host/web/web_access.hpp"
#include "support/background_task.hpp"
#include "support/os_error.hpp"

namespace corvel::web {
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

struct WebHost::Impl {
  explicit Impl(WebHostOptions options) : serving(io, std::move(options)) {}
  // The sockets the serving state holds must go before the loop they are registered with; the
  // coroutine frames the loop still holds go with it, while the serving state they refer to
  // is still there.
  ~Impl() { release_connections(serving); }

  // Declared before the loop so that it outlives it. Its constructor only keeps the loop's
  // address.
  Serving serving;
  asio::io_context io;
  tcp::acceptor acceptor{io};
  asio::signal_set signals{io};
  int signals_seen = 0;
  // Ending waits this long at most for the event streams to hand over what they still hold.
  asio::steady_timer ending{io};

  asio::awaitable<void> accept_loop();
  /// Ends serving; unless at_once, the event streams first hand over what they still hold.
  void shutdown(bool at_once = false);
  /// shutdown() from any thread.
  void request_stop() {
    asio::post(io, [this] { shutdown(); });
  }
  void wait_for_signal();
};

asio::awaitable<void> WebHost::Impl::accept_loop() {
  constexpr auto use_tuple = asio::as_tuple(asio::use_awaitable);
  for (;;) {
    auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
    if (serving.stopping || !acceptor.is_open()) co_return;
    if (ec) {
      // Out of descriptors and the like: pause rather than spin.
      asio::steady_timer pause(io, std::chrono::milliseconds(50));
      co_await pause.async_wait(use_tuple);
      continue;
    }
    asio::co_spawn(io, serve_connection(serving, std::move(socket)), ReportFailure("serving a connection"));
  }
}

void WebHost::Impl::shutdown(bool at_once) {
  serving.stopping = true;
  boost::system::error_code ignored;
  acceptor.close(ignored);
  signals.cancel(ignored);
  drop_sessions(serving);
  if (finish_streams(serving, at_once)) {
    io.stop();
    return;
  }
  // The last events (the final statuses of services stopped on the way out) still reach the
  // pages that are reading; one that is not gets a second. The last stream to finish stops
  // the loop itself.
  ending.expires_after(std::chrono::seconds(1));
  ending.async_wait([this](const boost::system::error_code& error) {
    if (error) return;
    finish_streams(serving, /*at_once=*/true);
    io.stop();
  });
}

void WebHost::Impl::wait_for_signal() {
  signals.async_wait([this](const boost::system::error_code& error, int) {
    if (error || serving.stopping) return;
    if (++signals_seen == 1 && serving.options.on_first_signal) {
      serving.options.on_first_signal([this] { request_stop(); });
      wait_for_signal();
      return;
    }
    shutdown(/*at_once=*/signals_seen > 1);
  });
}

Expected<std::unique_ptr<WebHost>> WebHost::open(WebHostOptions options) {
  const uint16_t wanted = options.port;
  const bool stop_on_signals = options.stop_on_signals;
  if (options.token.empty()) options.token = new_session_token();
  auto impl = std::make_unique<Impl>(std::move(options));
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), wanted);
  const auto cannot = [&](const boost::system::error_code& ec) {
    const std::string reason = ec.category() == asio::error::get_system_category() ? os_error_text(ec.value()) : ec.message();
    return fail("Cannot serve on 127.0.0.1:" + std::to_string(wanted) + ": " + reason);
  };
  boost::system::error_code ec;
  impl->acceptor.open(endpoint.protocol(), ec);
  if (ec) return cannot(ec);
  // Lets a restart take the port while old connections linger in TIME_WAIT; a live listener
  // still makes bind fail.
  impl->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  impl->acceptor.bind(endpoint, ec);
  if (ec) return cannot(ec);
  impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return cannot(ec);
  impl->serving.port = impl->acceptor.local_endpoint().port();

  if (stop_on_signals) {
    impl->signals.add(SIGINT, ec);
    if (!ec) impl->signals.add(SIGTERM, ec);
    if (ec) return cannot(ec);
    impl->wait_for_signal();
  }
  return std::unique_ptr<WebHost>(new WebHost(std::move(impl)));
}

WebHost::WebHost(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

WebHost::~WebHost() { impl_->serving.gate->close(); }

uint16_t WebHost::port() const { return impl_->serving.port; }
const std::string& WebHost::token() const { return impl_->serving.token; }
std::string WebHost::url() const { return "http://127.0.0.1:" + std::to_string(port()) + "/#token=" + token(); }
std::shared_ptr<EventSink> WebHost::events() const { return impl_->serving.events; }
size_t WebHost::client_count() const { return impl_->serving.client_count.load(); }
size_t WebHost::event_stream_count() const { return impl_->serving.stream_count.load(); }

Status WebHost::run(const CoreCalls& core) {
  Impl& host = *impl_;
  host.serving.core = &core;
  host.serving.services = web_host_services(core, host.serving.options.home_folder);
  asio::co_spawn(host.io, host.accept_loop(), ReportFailure("accepting connections"));
  host.io.run();
  return done();
}

void WebHost::stop() { impl_->request_stop(); }

}  // namespace corvel::web
