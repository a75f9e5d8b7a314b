#pragma once
// Every line a service prints, kept on disk beside the recent lines in memory: one file per
// service, "{timestamp} {stream} {text}" a line, so that `tail -f` and `less -R` read it.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "models/models.hpp"
#include "support/expected.hpp"

namespace corvel {

/// Past this size a service's file becomes its older file and a new one begins.
inline constexpr uint64_t kLogFileRotateAt = 10ull << 20;
/// Text waiting for the disk beyond this is left out of the file (and counted there).
inline constexpr size_t kLogQueueLimit = 128ull << 20;
inline constexpr size_t kLogHistoryPageDefault = 1000;
inline constexpr size_t kLogHistoryPageMost = 5000;

/// The line a file gets where output was left out because the disk fell behind a flood.
std::string shed_line(size_t lines);

/// One file line: `stream` as the bridge names it ("stdout", "stderr", "run").
std::string log_file_line(std::string_view timestamp, std::string_view stream, std::string_view text);

/// A file line read back; a line not in the file's form is kept whole as output.
LogPayload parse_log_file_line(std::string_view service_id, std::string_view line);

/// How a run ended, as its "run ended: …" line says it: "exited with code 1", "ended by
/// SIGSEGV", or "stopped" for a run ended by a stop request.
std::string run_end_text(const ServiceState& final_state);

/// The final state a file's last run line tells of, for a service that has not run since the
/// program started; none when the line tells no end.
std::optional<ServiceState> state_of_run_line(const std::string& service_id, std::string_view run_line);

/// A page of a service's files, oldest first; `before` asks for the page before it, none when
/// nothing older is left.
struct LogHistoryPage {
  std::vector<LogPayload> lines;
  std::optional<std::string> before;
};

/// The files of every service. Lines are written by a thread of the files' own, below the
/// output readers, in the order they were given: capture only formats them and never waits for
/// the disk. Reading waits for what was given before.
class LogFiles {
 public:
  /// Told, from the writing thread, of the failure that stopped a service's file for the run.
  using FailureHandler = std::function<void(const std::string& service_id, const std::string& os_text)>;

  /// `dir`: the folder of the files, or why there is none (then nothing is written).
  explicit LogFiles(Expected<std::filesystem::path> dir, uint64_t rotate_at = kLogFileRotateAt,
                    size_t queue_limit = kLogQueueLimit);
  /// Writes what is still waiting, then ends the writing thread.
  ~LogFiles();
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  void on_failure(FailureHandler handler);

  /// Appends captured lines (`stream` "stdout" or "stderr"). A write that fails is told to the
  /// failure handler; later lines of the service are skipped without a word until its next run.
  void append(const std::string& service_id, std::string_view stream, std::string_view timestamp,
              std::span<const std::string> lines);
  /// Appends one "run" line ("run started: …", "run ended: …", "run not started: …").
  void append_run(const std::string& service_id, std::string_view timestamp, std::string_view text);
  /// A new run: a file that could not be written is tried again.
  void begin_run(const std::string& service_id);
  /// Waits until everything given so far is written.
  void flush();

  /// At most `limit` lines older than the `before` cursor (the newest, without one).
  LogHistoryPage history(const std::string& service_id, const std::optional<std::string>& before, size_t limit);
  /// The text of the newest "run" line ("run ended: exited with code 1"), if any.
  std::optional<std::string> last_run_line(const std::string& service_id);

  /// Deletes the service's files; a later line begins a new file.
  void remove(const std::string& service_id);
  /// Deletes the files of every service not in `kept`.
  void remove_all_but(const std::unordered_set<std::string>& kept);

  const Expected<std::filesystem::path>& dir() const { return dir_; }

 private:
  struct File;
  struct Job {
    std::string service_id;
    std::string text;  // empty: the start of a run
    size_t lines = 0;  // captured output lines in `text`; none for Corvel's own lines
  };
  std::shared_ptr<File> file_of(const std::string& service_id);
  void give(Job job);
  void write_jobs();
  /// Writes the text whole into the service's file, rotating first when it would pass the cap.
  std::optional<std::string> write(const std::string& service_id, const std::string& text);

  Expected<std::filesystem::path> dir_;
  uint64_t rotate_at_;
  size_t queue_limit_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<File>> files_;

  std::mutex queue_mutex_;
  std::condition_variable queue_changed_;
  std::deque<Job> jobs_;
  size_t queued_bytes_ = 0;
  uint64_t given_ = 0;
  uint64_t written_ = 0;
  /// Output lines left out of each service's file since its last line in it.
  std::unordered_map<std::string, size_t> shed_;
  int flushes_ = 0;
  bool ending_ = false;
  FailureHandler failure_handler_;
  std::thread writer_;
};

/// The file folder under the user's state folder ($XDG_STATE_HOME, else ~/.local/state).
Expected<std::filesystem::path> log_files_dir(const std::optional<std::string>& xdg_state_home,
                                              const std::optional<std::filesystem::path>& home);

}  // namespace corvel
