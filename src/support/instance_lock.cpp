/*
 * Derives a lock file path from a store folder and holds an flock on that file through a move-only
 * owner of the descriptor. The lock lasts as long as the descriptor is open, so one object at a
 * time may own it: a move leaves -1 behind, which the destructor skips.
 */
#include "support/instance_lock.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "support/os_error.hpp"

namespace corvel {

std::string store_key(const std::filesystem::path& store_dir) {
  // FNV-1a: stable across runs and builds, unlike std::hash.
  uint64_t hash = 0xcbf29ce484222325ULL;
  // Normalising works on the text alone, so the folder need not exist yet.
  for (const unsigned char c : std::filesystem::absolute(store_dir).lexically_normal().string()) {
    hash ^= c;
    hash *= 0x100000001b3ULL;
  }
  // Sixteen hex digits, zero-padded, and the terminating NUL.
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
  return text;
}

std::filesystem::path instance_lock_path(const std::filesystem::path& store_dir,
                                         const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& temp_dir, unsigned uid) {
  const std::string key = store_key(store_dir);
  // An empty runtime folder counts as none; otherwise the lock path would become relative.
  if (runtime_dir && !runtime_dir->empty()) return *runtime_dir / ("corvel-" + key + ".lock");
  return temp_dir / ("corvel-" + std::to_string(uid) + "-" + key + ".lock");
}

Expected<InstanceLock> InstanceLock::acquire(const std::filesystem::path& path) {
  // No following links: in a shared temporary folder someone else could have placed one.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail("cannot open " + path.string() + ": " + os_error_text(errno));
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved first, because close may overwrite errno.
    const int error = errno;
    ::close(fd);
    // With LOCK_NB, flock reports a lock held elsewhere this way instead of waiting.
    if (error == EWOULDBLOCK) return fail(kAlreadyRunning);
    return fail("cannot lock " + path.string() + ": " + os_error_text(error));
  }
  return InstanceLock(fd);
}

InstanceLock::InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
  if (this != &other) {
    // Releases the lock held so far before taking over the other one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  // Closing the last descriptor releases the lock; the file stays for the next start.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace corvel
