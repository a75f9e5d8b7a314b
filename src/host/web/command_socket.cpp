// The command line's socket: calls and replies one JSON text per line, and the events a client
// listens to, bounded per client as a page's are.
#include "host/web/command_socket.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>

#include "host/common/page_calls.hpp"
#include "host/web/bridge_protocol.hpp"
#include "host/web/http_exchange.hpp"
#include "host/web/serving.hpp"

namespace corvel::web {
namespace asio = boost::asio;
using local = asio::local::stream_protocol;

namespace {

// Handled by the socket itself in answer(); other commands go on to route_page_call.
constexpr std::string_view kListen = "host_listen";

/// One connected program. Used on the socket's loop only.
struct Client {
  explicit Client(local::socket s) : socket(std::move(s)), wake(socket.get_executor()) {}

  // May be called repeatedly. Closing the socket ends a pending read or write with an error, and
  // cancelling the timer wakes an idle write_to, so both coroutines come to their end.
  void close() {
    if (closed) return;
    closed = true;
    boost::system::error_code ignored;
    socket.shutdown(local::socket::shutdown_both, ignored);
    socket.close(ignored);
    wake.cancel();
  }

  // A client that lets too many replies pile up is disconnected, not slowed down. The newline
  // counts: with a limit of 100 and 90 bytes waiting, a reply of 9 bytes makes exactly 100 and
  // stays, while one of 10 closes the client.
  void queue_reply(std::string text, size_t limit) {
    if (closed) return;
    text.push_back('\n');
    backlog += text.size();
    if (backlog > limit) {
      close();
      return;
    }
    replies.push_back(std::move(text));
    wake.cancel();
  }

  local::socket socket;
  // Set never to expire; cancelling it is how write_to learns that there is something to look at.
  asio::steady_timer wake;
  std::shared_ptr<host::EventOutbox> outbox;  // once it listens
  std::deque<std::string> replies;
  // Bytes of the replies not yet fully written, newlines included; events are not counted.
  size_t backlog = 0;
  bool closed = false;
};

}  // namespace

struct CommandSocket::Impl {
  Impl(std::filesystem::path p, CommandSocketOptions o) : path(std::move(p)), options(o) {}

  std::filesystem::path path;
  const CommandSocketOptions options;
  // Run by one thread. Declared before the acceptor and the clients, so that it is destroyed after
  // them.
  asio::io_context io{1};
  local::acceptor acceptor{io};
  std::shared_ptr<LoopGate> gate = std::make_shared<LoopGate>(io);
  std::shared_ptr<host::EventFanout> events = std::make_shared<host::EventFanout>();
  const CoreCalls* core = nullptr;
  std::vector<std::shared_ptr<Client>> clients;
  // A copy of clients.size() for other threads, since the vector itself belongs to the loop.
  std::atomic<size_t> client_count{0};
  std::thread thread;
  struct stat bound {};

  // The coroutines hold their own shared pointers, so the Client outlives its removal from the
  // list until they let go of it.
  void drop(const std::shared_ptr<Client>& client) {
    client->close();
    if (client->outbox) events->detach(client->outbox.get());
    std::erase(clients, client);
    client_count.store(clients.size());
  }

  // The whole list is checked before anything changes, so one bad name leaves the client as it
  // was; an empty list is valid. The first valid call creates and attaches the outbox, and later
  // ones reuse it.
  void listen(const std::shared_ptr<Client>& client, const BridgeCall& call) {
    const Json* names = call.args.is_object() && call.args.contains("events") ? &call.args["events"] : nullptr;
    bool valid = names != nullptr && names->is_array();
    if (valid)
      for (const auto& name : *names) valid = valid && name.is_string();
    if (!valid) {
      client->queue_reply(reply_text(call.id, {false, "host_listen needs `events`, a list of event names"}),
                          options.max_client_backlog);
      return;
    }
    if (!client->outbox) {
      client->outbox = std::make_shared<host::EventOutbox>(options.event_limits);
      // Goes through the gate to reach the timer on its own loop. The pointer is weak because the
      // client owns the outbox, and a shared one would keep both alive for good.
      client->outbox->set_wake([gate = gate, weak = std::weak_ptr<Client>(client)] {
        gate->post([weak] {
          if (auto c = weak.lock()) c->wake.cancel();
        });
      });
      events->attach(client->outbox);
    }
    for (const auto& name : *names) client->outbox->listen(name.get<std::string>());
    client->queue_reply(reply_text(call.id, {true, "null"}), options.max_client_backlog);
  }

  /// False when the line is not a message of this protocol.
  bool answer(const std::shared_ptr<Client>& client, std::string_view line) {
    auto request = parse_bridge_request(line);
    if (!request) return false;
    if (const auto* refusal = std::get_if<BridgeRefusal>(&*request)) {
      client->queue_reply(reply_text(refusal->id, {false, refusal->error}), options.max_client_backlog);
      return true;
    }
    auto& call = std::get<BridgeCall>(*request);
    if (call.cmd == kListen) {
      listen(client, call);
      return true;
    }
    // The answer may come after the client has gone, so the client is held weakly and a late
    // answer is dropped. The text is built where the answer arrives; only the queueing runs on the
    // loop.
    const host::FnReply reply{[gate = gate, weak = std::weak_ptr<Client>(client), id = call.id,
                               limit = options.max_client_backlog](CommandReply answer) {
      gate->post([weak, text = reply_text(id, answer), limit]() mutable {
        if (auto c = weak.lock()) c->queue_reply(std::move(text), limit);
      });
    }};
    static const host::HostServices<host::FnReply> kNoServices;
    host::route_page_call(*core, kNoServices, std::move(call.cmd), std::move(call.args), reply,
                          &host::FnReply::for_core);
    return true;
  }

  asio::awaitable<void> read_from(std::shared_ptr<Client> client) {
    std::string buffer;
    while (!client->closed) {
      // One read may bring in more than a line, while n counts only up to and including the first
      // newline. With "ab\ncd" in the buffer n is 3, the line is "ab", and "cd" stays for the next
      // round. A line that reaches the size limit without a newline ends in an error and so
      // disconnects the client.
      auto [ec, n] = co_await asio::async_read_until(
          client->socket, asio::dynamic_buffer(buffer, options.max_message_bytes), '\n', use_tuple);
      if (ec) break;
      const std::string line = buffer.substr(0, n - 1);
      buffer.erase(0, n);
      if (line.empty()) continue;
      if (!answer(client, line)) break;
    }
    drop(client);
  }

  // The socket's only writer, so replies and event batches never mix within a line. Replies go
  // first, and a batch is taken only when the previous write is done, which leaves a slow client's
  // events waiting in the outbox.
  asio::awaitable<void> write_to(std::shared_ptr<Client> client) {
    while (!client->closed) {
      if (!client->replies.empty()) {
        // The reference stays valid during the write even if replies are added, because push_back
        // on a deque does not move its elements. The reply is removed, and its bytes are released,
        // only once it is written.
        const std::string& text = client->replies.front();
        auto [ec, n] = co_await asio::async_write(client->socket, asio::buffer(text), use_tuple);
        if (ec) break;
        client->backlog -= text.size();
        client->replies.pop_front();
        continue;
      }
      if (client->outbox) {
        if (std::optional<std::string> batch = client->outbox->take()) {
          batch->push_back('\n');
          auto [ec, n] = co_await asio::async_write(client->socket, asio::buffer(*batch), use_tuple);
          if (ec) break;
          continue;
        }
      }
      // Nothing suspends between the checks above and this wait, and cancels run on the same loop,
      // so no wake-up is lost in between. One that comes during a write does no harm, as the
      // queues are checked again first.
      client->wake.expires_at(asio::steady_timer::time_point::max());
      co_await client->wake.async_wait(use_tuple);
    }
    // Closing makes the pending read fail, and read_from then does the drop.
    client->close();
  }

  asio::awaitable<void> accept() {
    asio::steady_timer pause(io);
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(use_tuple);
      // Tested before ec, because closing the acceptor also ends the accept with an error, which
      // would otherwise be retried forever.
      if (!acceptor.is_open()) co_return;
      if (ec) {
        // Out of descriptors, say: try again in a moment instead of spinning.
        pause.expires_after(std::chrono::milliseconds(100));
        co_await pause.async_wait(use_tuple);
        continue;
      }
      ucred peer{};
      socklen_t size = sizeof peer;
      // Serves only processes of the same effective user; credentials that cannot be read count as
      // a mismatch.
      if (::getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.uid != ::geteuid()) {
        boost::system::error_code ignored;
        socket.close(ignored);
        continue;
      }
      boost::system::error_code ignored;
      // What the kernel holds for a slow client cannot be skipped any more: keep it small, so
      // that a flood waits in the outbox, where the oldest lines give way.
      socket.set_option(asio::socket_base::send_buffer_size(256 * 1024), ignored);
      auto client = std::make_shared<Client>(std::move(socket));
      clients.push_back(client);
      client_count.store(clients.size());
      asio::co_spawn(io, read_from(client), asio::detached);
      asio::co_spawn(io, write_to(client), asio::detached);
    }
  }
};

// A successful probe means a running program holds the path. Otherwise a leftover file is removed
// first, since bind fails on an existing path. Asio's errors are caught here and returned as a
// failure.
Expected<std::unique_ptr<CommandSocket>> CommandSocket::open(const std::filesystem::path& path,
                                                             CommandSocketOptions options) {
  auto impl = std::make_unique<Impl>(path, options);
  try {
    const local::endpoint endpoint(path.string());
    {
      local::socket probe(impl->io);
      boost::system::error_code ec;
      probe.connect(endpoint, ec);
      if (!ec) return fail("another program answers at " + path.string());
    }
    ::unlink(path.c_str());
    impl->acceptor.open(endpoint.protocol());
    impl->acceptor.bind(endpoint);
    // The folder already keeps others out; the socket's own mode says the same.
    ::chmod(path.c_str(), 0600);
    impl->acceptor.listen();
    ::stat(path.c_str(), &impl->bound);
  } catch (const boost::system::system_error& e) {
    return fail("cannot listen at " + path.string() + ": " + e.code().message());
  }
  return std::unique_ptr<CommandSocket>(new CommandSocket(std::move(impl)));
}

CommandSocket::CommandSocket(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CommandSocket::~CommandSocket() {
  stop();
  // Only the file this program made: a later program may have put its own there.
  struct stat now {};
  if (::stat(impl_->path.c_str(), &now) == 0 && now.st_ino == impl_->bound.st_ino && now.st_dev == impl_->bound.st_dev)
    ::unlink(impl_->path.c_str());
}

std::shared_ptr<EventSink> CommandSocket::events() const { return impl_->events; }

// The core is kept by address and must live until stop() has returned. It is set before the thread
// starts, and accept() is spawned before run(), which would return at once without work.
void CommandSocket::start(const CoreCalls& core) {
  impl_->core = &core;
  asio::co_spawn(impl_->io, impl_->accept(), asio::detached);
  impl_->thread = std::thread([impl = impl_.get()] { impl->io.run(); });
}

// While the thread runs, the acceptor and clients belong to it, so closing them is posted there
// and the join waits for it. A second call, such as the destructor's, finds nothing to join.
// Calling this from the loop's own thread would make it join itself.
void CommandSocket::stop() {
  if (impl_->thread.joinable()) {
    asio::post(impl_->io, [impl = impl_.get()] {
      boost::system::error_code ignored;
      impl->acceptor.close(ignored);
      // Walks a copy, because drop erases from the list.
      for (const auto& client : std::vector(impl->clients)) impl->drop(client);
      impl->io.stop();
    });
    impl_->thread.join();
  }
  impl_->gate->close();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
}

size_t CommandSocket::client_count() const { return impl_->client_count.load(); }

}  // namespace corvel::web
