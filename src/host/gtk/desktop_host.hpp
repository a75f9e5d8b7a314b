#pragma once
#include <memory>

#include "host/common/host.hpp"

namespace corvel::desktop {

struct DesktopOptions {
  /// Lets WebKitWebDriver drive the window (`corvel --automation`).
  bool automation = false;
  /// Says on standard error when the first list_projects has been answered (start-up timing).
  bool startup_mark = false;
};

/// The desktop window: one native window "main" showing the built-in page, with the bridge,
/// the host services and the event delivery of docs/bridge.md. Everything of it runs on the
/// thread that opened it (the main thread); only events() may be used from other threads.
class DesktopHost final : public host::Host {
 public:
  /// Connects to the display. Fails with a message when there is none, so that the caller can
  /// serve the page another way.
  static Expected<std::unique_ptr<DesktopHost>> open(DesktopOptions options);
  ~DesktopHost();
  DesktopHost(const DesktopHost&) = delete;
  DesktopHost& operator=(const DesktopHost&) = delete;

  std::shared_ptr<EventSink> events() const override;

  /// Builds the window, loads the page and runs the event loop until the window is ended
  /// (by the user, by the page after a close request, or by SIGINT, SIGTERM or SIGHUP). The
  /// dispatcher must outlive the call. Fails with a message when the window cannot be built.
  Status run(const CoreCalls& core) override;
  /// Ends the window as a signal would, without asking the page.
  void stop() override;
  /// Brings the window to the front (main thread), as when a second start asks for it.
  void present();

  struct Impl;

 private:
  explicit DesktopHost(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace corvel::desktop
