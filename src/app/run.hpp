#pragma once
#include <memory>
#include <optional>
#include <string>

#include "host/common/host.hpp"
#include "support/expected.hpp"

namespace corvel {

/// What a window start asks of the window.
struct WindowRequest {
  bool automation = false;    // for WebKitWebDriver to drive
  bool startup_mark = false;  // say when the first list_projects has been answered
  /// The displays the environment names (DISPLAY, WAYLAND_DISPLAY), empty ones left out.
  std::optional<std::string> display;
  std::optional<std::string> wayland_display;
};

/// What the window adds to the program. Only the window's own program has one: `corvel` itself
/// must not load the window's libraries (they cost more than everything else at start), so it
/// hands a window start over to that program.
class WindowSide {
 public:
  virtual ~WindowSide() = default;
  /// Asks the desktop session for a window of the store with this key; true when one was there
  /// and has been brought forward instead.
  virtual bool raise_other(const std::string& store_key) = 0;
  /// Opens the window, or says why it cannot.
  virtual Expected<std::unique_ptr<host::Host>> open(const WindowRequest& request) = 0;
};

/// Starts the program: a verb of the command line, or host, shared state, dispatcher and event
/// loop. Returns the exit code. `window` is null in the program without the window's libraries.
int run(int argc, char** argv, WindowSide* window);

}  // namespace corvel
