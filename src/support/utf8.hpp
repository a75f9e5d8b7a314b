#pragma once
#include <string>
#include <string_view>

namespace corvel {

/// True when the bytes are well-formed UTF-8 (no overlongs, no surrogates, nothing past U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

/// The bytes with every ill-formed sequence replaced by U+FFFD, in the same way as the
/// WHATWG decoder ("maximal subpart" replacement).
std::string lossy_utf8(std::string_view bytes);

/// The text without Unicode white space (White_Space property) at either end.
std::string_view trim_unicode_space(std::string_view text);

/// The text without ASCII white space at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace corvel
