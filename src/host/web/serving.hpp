#pragma once
// What the web host's lifecycle (web_host.cpp) and its connections (connection.cpp) share.
#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include "host/common/page_calls.hpp"
#include "host/web/web_host.hpp"

namespace corvel::web {

/// Lets other threads hand work to the host's loop for exactly as long as the host exists.
class LoopGate {
 public:
  explicit LoopGate(boost::asio::io_context& io) : io_(&io) {}
  template <class F>
  void post(F&& fn) {
    std::lock_guard guard(mutex_);
    if (io_) boost::asio::post(*io_, std::forward<F>(fn));
  }
  void close() {
    std::lock_guard guard(mutex_);
    io_ = nullptr;
  }

 private:
  std::mutex mutex_;
  boost::asio::io_context* io_;
};

class BridgeSession;
struct EventStream;

/// The host's state that every connection sees: its settings, the core it serves, and who is
/// connected. Used on the host's loop only, but for the two counts.
struct Serving {
  /// The options name the session's token.
  Serving(boost::asio::io_context& io_, WebHostOptions options_)
      : io(io_), options(std::move(options_)), token(options.token), gate(std::make_shared<LoopGate>(io_)) {}
  /// Detaches what is still attached to the core's events.
  ~Serving();
  Serving(const Serving&) = delete;
  Serving& operator=(const Serving&) = delete;

  boost::asio::io_context& io;
  const WebHostOptions options;
  const std::string token;
  uint16_t port = 0;
  std::shared_ptr<LoopGate> gate;
  std::shared_ptr<host::EventFanout> events = std::make_shared<host::EventFanout>();
  const CoreCalls* core = nullptr;  // set by run()
  host::HostServices<host::FnReply> services;  // set by run()
  bool stopping = false;
  std::vector<std::shared_ptr<BridgeSession>> sessions;
  std::vector<std::shared_ptr<EventStream>> streams;
  std::atomic<size_t> client_count{0};
  std::atomic<size_t> stream_count{0};
};

/// Serves one accepted connection: page files, then perhaps the bridge's WebSocket or an event
/// stream, which keep it.
boost::asio::awaitable<void> serve_connection(Serving& serving, boost::asio::ip::tcp::socket socket);

/// Ends every bridge connection at once.
void drop_sessions(Serving& serving);

/// Closes and lets go of every connection the serving state holds, detached from the core's
/// events: what must happen before the loop their sockets belong to is destroyed.
void release_connections(Serving& serving);

/// Closes every event stream at once and lets go of it, detached from the core's events.
void release_streams(Serving& serving);

/// The host ends: each event stream writes what its outbox still holds and closes; at_once,
/// they close now. True when none is left open.
bool finish_streams(Serving& serving, bool at_once);

}  // namespace corvel::web
