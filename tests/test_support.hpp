#pragma once
#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "state/app_context.hpp"
#include "state/core_settings.hpp"
#include "lib/dispatcher.hpp"
#include "lib/task_pool.hpp"

namespace corvel::testing {

/// A fresh directory under the system's temporary folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  /// Writes a file (creating parent folders) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& content) const;

 private:
  std::filesystem::path path_;
};

/// A file's whole text; empty when it cannot be read.
std::string file_text(const std::filesystem::path& path);

/// Variables set, or with nullopt removed, over the test process's own environment.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

/// The test process's environment with HOME in the folder and no XDG_CONFIG_HOME or XDG_STATE_HOME, then the
/// changes: what a core started there would find.
StartEnvironment test_environment(const std::filesystem::path& home, const EnvChanges& changes = {});

/// Whether the process runs. A zombie counts as gone: it has ended and only waits for its
/// parent.
bool process_alive(pid_t pid);

struct Event {
  std::string name;
  Json payload;
};

/// Records every event, in delivery order, and lets a test wait for one.
class RecordingSink : public EventSink {
 public:
  void deliver(std::string_view event, std::string payload_json) override;
  std::vector<Event> events() const;
  std::vector<Event> events_named(const std::string& name) const;
  /// Waits until pred(events) holds; false on timeout.
  bool wait_for(const std::function<bool(const std::vector<Event>&)>& pred,
                std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<Event> events_;
};

struct CoreSetup {
  /// The core's HOME, where its store lives; nullopt: a fresh folder of the fixture's own.
  std::optional<std::filesystem::path> home{};
  EnvChanges env{};
  std::chrono::milliseconds stop_grace = kDefaultStopGrace;
  RestartSchedule restart_schedule{};
  /// The size past which a service's log file is rotated, when not the program's own.
  std::optional<uint64_t> log_rotate_at{};
};

/// A core wired as a host would wire it, with a recording sink and settings of its own.
class CoreFixture {
 public:
  explicit CoreFixture(CoreSetup setup = {});
  ~CoreFixture();
  /// Kills every service's processes and waits until each has said its final status: the
  /// watchers are done before the pool goes.
  void end_every_service();
  /// Dispatches a call as a page would and waits for its one reply.
  CommandReply call(const std::string& name, const std::string& args_json = "{}");
  /// The reply's JSON value; fails the test when the call failed.
  Json value(const std::string& name, const std::string& args_json = "{}");
  /// The reply's error text; fails the test when the call succeeded.
  std::string error(const std::string& name, const std::string& args_json = "{}");

  TempDir own_home;
  TaskPool pool;
  TaskPool output_reader;
  std::shared_ptr<AppState> state;
  std::shared_ptr<RecordingSink> sink;
  AppContext ctx;
  CommandDispatcher dispatcher;
};

}  // namespace corvel::testing
