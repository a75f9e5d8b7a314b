#pragma once
#include <string>
#include <string_view>

namespace corvel {

/// The text of a terminal line as a reader sees it: colour and other escape sequences (CSI,
/// OSC, and two-byte ones) removed.
std::string without_escape_sequences(std::string_view line);

}  // namespace corvel
