#pragma once
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/common/event_outbox.hpp"
#include "host/common/host.hpp"
#include "host/common/page_files.hpp"

namespace corvel::web {

struct WebHostOptions {
  uint16_t port = 1430;  // 0 takes a free port
  host::PageFiles pages;
  std::string token;  // empty: a fresh random one
  /// Where the folder browser starts; nullopt when the user has none.
  std::optional<std::filesystem::path> home_folder;
  size_t max_message_bytes = 16 * 1024 * 1024;
  /// Reply bytes waiting for one bridge client beyond which it is dropped: a bound on what a
  /// client that stopped reading its answers can cost. A dropped page connects again by itself.
  size_t max_client_backlog = 64 * 1024 * 1024;
  /// What each page's event stream may hold back when the page reads slowly (see EventOutbox).
  host::EventOutbox::Limits event_limits;
  /// End run() on SIGINT or SIGTERM. Taken over when the host opens, so that a signal sent as
  /// soon as the address is printed already ends the host cleanly.
  bool stop_on_signals = false;
  /// With stop_on_signals: the first signal calls this on the host's loop with a function that
  /// ends serving as stop() does (callable from any thread), instead of ending run(); a second
  /// signal ends run() at once.
  std::function<void(std::function<void()> end_serving)> on_first_signal;
};

/// `corvel --serve`: the page and the bridge on 127.0.0.1 only: calls and their replies over the
/// WebSocket at `/bridge`, events over a long response at `/events`, so that no reply ever waits
/// behind a flood of output. Serving runs on the thread that calls run(); commands run on the
/// dispatcher's pool.
class WebHost final : public host::Host {
 public:
  /// Takes the port. Fails with a message when it cannot (for instance when it is in use).
  static Expected<std::unique_ptr<WebHost>> open(WebHostOptions options);
  ~WebHost() override;
  WebHost(const WebHost&) = delete;
  WebHost& operator=(const WebHost&) = delete;

  uint16_t port() const;
  const std::string& token() const;
  /// The address to open, token included: http://127.0.0.1:{port}/#token={token}
  std::string url() const;

  /// Hands every event to each page's event stream.
  std::shared_ptr<EventSink> events() const override;
  /// Serves until stop(), or a stop signal when the options ask for that.
  Status run(const CoreCalls& core) override;
  /// Ends run(); unless a second signal asked to end at once, the event streams first hand
  /// over what they still hold, for a second at most. May be called from any thread.
  void stop() override;
  /// A first interrupt already waits for the stops it asks; a second one means "now".
  bool finishes_stops_on_exit() const override { return false; }
  /// What a second interrupt leaves running was not meant to outlive the program.
  bool leaves_services_on_exit() const override { return false; }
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
