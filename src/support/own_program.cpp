/*
 * Finds a companion program by following the /proc/self/exe link; the working directory matters
 * only when that link cannot be read, and PATH never does.
 */
#include "support/own_program.hpp"

namespace corvel {

std::filesystem::path own_program(std::string_view name) {
  std::error_code ec;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::filesystem::path here = ec ? std::filesystem::path(".") : self.parent_path();
  if (const auto beside = here / name; std::filesystem::exists(beside, ec)) return beside;
  return (here / CORVEL_PRIVATE_FROM_BIN / name).lexically_normal();
}

}  // namespace corvel
