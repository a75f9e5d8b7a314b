#pragma once
// Why the display the environment names could not be opened: GTK only says that it could not.
#include <optional>
#include <string>

namespace corvel::desktop {

/// "Cannot open display {name}: {reason}" for the display that `display` (DISPLAY) or, without
/// it, `wayland_display` (WAYLAND_DISPLAY) names; the reason is found by trying to reach it.
std::string display_failure(const std::optional<std::string>& display, const std::optional<std::string>& wayland_display);

}  // namespace corvel::desktop
