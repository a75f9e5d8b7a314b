#pragma once
#include <string>

namespace corvel {

/// The system's description of an errno value followed by " (os error {n})".
std::string os_error_text(int error_number);

}  // namespace corvel
