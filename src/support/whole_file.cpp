/*
 * Reads a file in blocks of up to 64 KiB until read() reports its end.
 */
#include "support/whole_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "support/unique_fd.hpp"

namespace corvel {

bool read_whole_file(const std::filesystem::path& path, std::string& out) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return false;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // What was read before the failure stays in `out`.
    if (n < 0) return false;
    if (n == 0) return true;
    out.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace corvel
