#pragma once
#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "support/expected.hpp"
#include "support/json.hpp"
#include "support/unique_fd.hpp"

namespace corvel::cli {

/// The command line's side of the running program's command socket: calls and their replies,
/// one JSON text per line, and the event batches it asked for. Blocking: the command line does
/// one thing at a time.
class Connection {
 public:
  using Clock = std::chrono::steady_clock;

  /// Connects; fails when no program listens there.
  static Expected<Connection> open(const std::filesystem::path& socket);

  /// Sends the calls at once and returns their answers in the same order: each the value, or
  /// the core's error text. Event batches that come meanwhile wait for next_batch. Fails when
  /// the connection ends.
  Expected<std::vector<Expected<Json>>> call_all(const std::vector<std::pair<std::string, Json>>& calls);
  /// One call.
  Expected<Expected<Json>> call(std::string cmd, Json args = Json::object());

  /// Asks for these events from now on.
  Status listen(const std::vector<std::string>& events);

  /// The next event batch (a JSON array); nullopt when the deadline passed first. Fails when the
  /// connection ends.
  Expected<std::optional<Json>> next_batch(std::optional<Clock::time_point> deadline = std::nullopt);

 private:
  explicit Connection(UniqueFd fd) : fd_(std::move(fd)) {}
  Status send(const std::string& text);
  /// The next line; nullopt at the deadline; fails when the connection ends.
  Expected<std::optional<std::string>> read_line(std::optional<Clock::time_point> deadline);

  UniqueFd fd_;
  std::string buffer_;
  size_t scanned_ = 0;
  std::deque<Json> batches_;
  uint64_t next_id_ = 1;
};

}  // namespace corvel::cli
