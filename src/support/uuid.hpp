#pragma once
#include <string>
#include <string_view>

namespace corvel {

/// A random version-4 UUID in canonical lower-case text (8-4-4-4-12).
std::string new_uuid_v4();

/// True for canonical lower-case version-4 UUID text.
bool is_uuid_v4(std::string_view text);

}  // namespace corvel
