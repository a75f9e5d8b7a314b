#pragma once
// One program per store: a lock file outside the store folder, held (flock) for the program's
// life, so that a killed program leaves nothing stale behind and a first start creates nothing
// in the store folder.
#include <filesystem>
#include <optional>
#include <string>

#include "support/expected.hpp"

namespace corvel {

/// What a second program on the same store says.
inline constexpr const char* kAlreadyRunning = "Corvel is already running";

/// A short stable name for a store folder (16 hex digits of a hash of its absolute path).
std::string store_key(const std::filesystem::path& store_dir);

/// Where the lock of a store lives: the user's runtime folder when there is one, else the
/// temporary folder (there with the user id in the name, the folder being shared).
std::filesystem::path instance_lock_path(const std::filesystem::path& store_dir,
                                         const std::optional<std::filesystem::path>& runtime_dir,
                                         const std::filesystem::path& temp_dir, unsigned uid);

class InstanceLock {
 public:
  /// Takes the lock at `path`. Fails with kAlreadyRunning when another program holds it, or with
  /// the reason the file cannot be opened.
  static Expected<InstanceLock> acquire(const std::filesystem::path& path);

  InstanceLock(InstanceLock&& other) noexcept;
  InstanceLock& operator=(InstanceLock&& other) noexcept;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace corvel
