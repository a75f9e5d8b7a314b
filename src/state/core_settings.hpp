#pragma once
#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "state/log_files.hpp"
#include "state/restart_policy.hpp"

#include "support/expected.hpp"
#include "support/session_watch.hpp"

namespace corvel {

/// How long a stopping service's group has between SIGTERM and the SIGKILL to its shell.
inline constexpr std::chrono::milliseconds kDefaultStopGrace{5000};

/// The process's environment as the program found it when it started.
struct StartEnvironment {
  /// NAME=VALUE entries in the process's order.
  std::vector<std::string> entries;
  /// The user's home folder from the user database, for when HOME says nothing.
  std::optional<std::filesystem::path> account_home;

  /// The value of the first entry with the name, as getenv would find it.
  std::optional<std::string> value(std::string_view name) const;
};

/// Reads the process's environment and the user's database entry. For the program's start, before
/// any thread of the core runs: nothing else reads the environment.
StartEnvironment read_start_environment();

/// Where the projects are kept, and the lock that serialises read-change-write cycles on them.
class ProjectStore {
 public:
  ProjectStore(Expected<std::filesystem::path> dir, std::optional<std::filesystem::path> config_dir)
      : dir_(std::move(dir)), config_dir_(std::move(config_dir)) {}
  ProjectStore(const ProjectStore&) = delete;
  ProjectStore& operator=(const ProjectStore&) = delete;

  /// The store folder ("Corvel" in the user's configuration folder), or why there is none.
  const Expected<std::filesystem::path>& dir() const { return dir_; }
  /// The user's configuration folder, where a store of an earlier name may wait to be taken over.
  const std::optional<std::filesystem::path>& config_dir() const { return config_dir_; }
  /// Held across one read-change-write cycle so that concurrent changes never lose one another.
  std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }

 private:
  Expected<std::filesystem::path> dir_;
  std::optional<std::filesystem::path> config_dir_;
  mutable std::mutex mutex_;
};

/// What the programs the core starts get to see.
struct ChildEnvironment {
  /// The core's variables at start, in order, with PATH set to `path`.
  std::vector<std::pair<std::string, std::string>> variables;
  /// The search path for services: well-known tool folders, the home tool folders, then PATH.
  std::string path;
  /// The core's own PATH at start, where it finds the system programs it runs itself.
  std::string own_path;
  /// The core's own environment at start (NAME=VALUE), for the system programs it runs itself.
  std::vector<std::string> own_environment;
};

/// Everything the core takes from its surroundings, fixed when it starts.
struct CoreSettings {
  std::shared_ptr<ProjectStore> store;
  std::shared_ptr<const ChildEnvironment> children;
  std::chrono::milliseconds stop_grace = kDefaultStopGrace;
  /// When crashed services that restart on crash come back.
  RestartSchedule restart_schedule{};
  /// Where every service's lines are kept on disk.
  std::shared_ptr<LogFiles> log_files;
  /// The watcher that ends the services' sessions if the program dies first; none in tests.
  std::shared_ptr<SessionWatch> session_watch;
};

/// The user's home folder: HOME, or the user database's entry when HOME is unset or empty.
std::optional<std::filesystem::path> home_folder(const StartEnvironment& environment);

/// The store folder a program started in this environment works on, or why there is none.
Expected<std::filesystem::path> store_dir(const StartEnvironment& environment);

/// The settings a core started in this environment works with.
CoreSettings core_settings(const StartEnvironment& environment);

}  // namespace corvel
