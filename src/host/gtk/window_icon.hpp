#pragma once
#include <span>

namespace corvel::desktop {

/// The window's default icon: icons/32x32.png as raw RGBA pixels (32 × 32 × 4 bytes, rows top
/// to bottom, not premultiplied), compiled in when the program is built.
std::span<const unsigned char, 32 * 32 * 4> window_icon_rgba();

}  // namespace corvel::desktop
