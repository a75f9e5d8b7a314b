#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/page_assets.hpp"
#include "host/common/event_outbox.hpp"
#include "lib/dispatcher.hpp"
#include "support/expected.hpp"

namespace corvel::web {

/// Where the host finds the built page files (the compiled-in set in the program).
struct PageSource {
  std::function<const PageAsset*(std::string_view path)> find;
  std::function<std::optional<std::string>(const PageAsset&)> expand;
};

struct WebHostOptions {
  uint16_t port = 1430;  // 0 takes a free port
  PageSource pages;
  std::string token;  // empty: a fresh random one
  size_t max_message_bytes = 16 * 1024 * 1024;
  /// Reply bytes waiting for one bridge client beyond which it is dropped: a bound on what a
  /// client that stopped reading its answers can cost. A dropped page connects again by itself.
  size_t max_client_backlog = 64 * 1024 * 1024;
  /// What each page's event stream may hold back when the page reads slowly (see EventOutbox).
  host::EventOutbox::Limits event_limits;
  /// End run() on SIGINT or SIGTERM. Taken over when the host opens, so that a signal sent as
  /// soon as the address is printed already ends the host cleanly.
  bool stop_on_signals = false;
  /// With stop_on_signals: the first signal calls this on the host's loop instead of ending
  /// run(), and serving goes on until stop() is called; a second signal ends run() at once.
  std::function<void()> on_first_signal;
};

/// `corvel --serve`: the page and the bridge on 127.0.0.1 only: calls and their replies over the
/// WebSocket at `/bridge`, events over a long response at `/events`, so that no reply ever waits
/// behind a flood of output. Serving runs on the thread that calls run(); commands run on the
/// dispatcher's pool.
class WebHost {
 public:
  /// Takes the port. Fails with a message when it cannot (for instance when it is in use).
  /// The dispatcher and the fanout (the dispatcher's event sink) must outlive the host.
  static Expected<std::unique_ptr<WebHost>> open(const CommandDispatcher& dispatcher,
                                                 std::shared_ptr<host::EventFanout> events, WebHostOptions options);
  ~WebHost();
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  uint16_t port() const;
  const std::string& token() const;
  /// The address to open, token included: http://127.0.0.1:{port}/#token={token}
  std::string url() const;

  /// Serves until stop(), or a stop signal when the options ask for that.
  void run();
  /// Ends run(); may be called from any thread.
  void stop();
  /// Bridge clients connected now.
  size_t client_count() const;
  /// Event streams open now.
  size_t event_stream_count() const;

  struct Impl;

 private:
  explicit WebHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::web
