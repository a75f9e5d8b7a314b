/*
 * Gives argument errors their shared wording: the key, the command, then the detail.
 */
#include "lib/command_args.hpp"

namespace corvel {

std::string invalid_args(const std::string& command, const char* key, const std::string& detail) {
  return "invalid args `" + std::string(key) + "` for command `" + command + "`: " + detail;
}

}  // namespace corvel
