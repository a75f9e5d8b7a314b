#pragma once
// Every line a service prints, kept on disk beside the recent lines in memory: one file per
// service, "{timestamp} {stream} {text}" a line, so that `tail -f` and `less -R` read it.
#include <cstdint>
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
inline constexpr size_t kLogHistoryPageDefault = 1000;
inline constexpr size_t kLogHistoryPageMost = 5000;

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

class LogFiles {
 public:
  /// `dir`: the folder of the files, or why there is none (then nothing is written).
  explicit LogFiles(Expected<std::filesystem::path> dir, uint64_t rotate_at = kLogFileRotateAt);
  LogFiles(const LogFiles&) = delete;
  LogFiles& operator=(const LogFiles&) = delete;

  /// Appends captured lines (`stream` "stdout" or "stderr"). Answers the OS's text when this
  /// write is the one that failed; later writes of the service are skipped without a word
  /// until its next run begins.
  std::optional<std::string> append(const std::string& service_id, std::string_view stream, std::string_view timestamp,
                                    std::span<const std::string> lines);
  /// Appends one "run" line ("run started: …", "run ended: …", "run not started: …").
  std::optional<std::string> append_run(const std::string& service_id, std::string_view timestamp,
                                        std::string_view text);
  /// A new run: a file that could not be written is tried again.
  void begin_run(const std::string& service_id);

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
  std::shared_ptr<File> file_of(const std::string& service_id);
  std::optional<std::string> write(const std::string& service_id, const std::string& text);

  Expected<std::filesystem::path> dir_;
  uint64_t rotate_at_;
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<File>> files_;
};

/// The file folder under the user's state folder ($XDG_STATE_HOME, else ~/.local/state).
Expected<std::filesystem::path> log_files_dir(const std::optional<std::string>& xdg_state_home,
                                              const std::optional<std::filesystem::path>& home);

}  // namespace corvel
