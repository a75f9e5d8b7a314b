#pragma once
#include <vector>

#include "lib/dispatcher.hpp"

namespace corvel {

/// Every command the page may call, with its arguments in decoding order.
std::vector<CommandSpec> core_commands();

}  // namespace corvel
