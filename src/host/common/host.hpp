#pragma once
#include <memory>

#include "lib/core_calls.hpp"
#include "lib/event_sink.hpp"
#include "support/expected.hpp"

namespace corvel::host {

/// Where the page runs and reaches the core: the desktop window, or the loopback web host that
/// a browser connects to. The program opens one, builds the core around its event sink, and
/// runs it; both kinds are wired the same way.
class Host {
 public:
  virtual ~Host() = default;

  /// Where the core's events go: the sink of its AppContext. Used from any thread.
  virtual std::shared_ptr<EventSink> events() const = 0;

  /// Serves the page, its calls going to the core, until the host ends. Runs on the thread that
  /// opened the host; the core must outlive the call. Fails with a message when the host cannot
  /// start serving.
  virtual Status run(const CoreCalls& core) = 0;

  /// Ends run(); may be called from any thread.
  virtual void stop() = 0;

  /// Whether, once run() is over, the program lets the stops asked for on the way out finish
  /// before it ends: the window's quit question stops the running services and closes at once.
  virtual bool finishes_stops_on_exit() const { return true; }

  /// Whether services still running when run() is over were left so on purpose, to outlive the
  /// program (a window closed without the quit question): the watcher then lets them be.
  virtual bool leaves_services_on_exit() const { return true; }
};

}  // namespace corvel::host
