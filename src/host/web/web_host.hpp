#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/common/page_assets.hpp"
#include "host/web/event_batcher.hpp"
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
  /// Bytes waiting to be sent to one client beyond which that client is dropped: room for a
  /// page to catch up with a flood of some hundred thousand lines, and a bound on what a client
  /// that stopped reading can cost. A dropped page connects again by itself.
  size_t max_client_backlog = 64 * 1024 * 1024;
  /// End run() on SIGINT or SIGTERM. Taken over when the host opens, so that a signal sent as
  /// soon as the address is printed already ends the host cleanly.
  bool stop_on_signals = false;
  /// With stop_on_signals: the first signal calls this on the host's loop instead of ending
  /// run(), and serving goes on until stop() is called; a second signal ends run() at once.
  std::function<void()> on_first_signal;
};

/// `corvel --serve`: the page and the bridge (WebSocket at `/bridge`) on 127.0.0.1 only.
/// Serving runs on the thread that calls run(); commands run on the dispatcher's pool.
class WebHost {
 public:
  /// Takes the port. Fails with a message when it cannot (for instance when it is in use).
  /// The dispatcher and the batcher (the dispatcher's event sink) must outlive the host.
  static Expected<std::unique_ptr<WebHost>> open(const CommandDispatcher& dispatcher,
                                                 std::shared_ptr<EventBatcher> events, WebHostOptions options);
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

  struct Impl;

 private:
  explicit WebHost(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace corvel::web
