#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace corvel {

struct SpawnRequest {
  /// A program name looked up in `search_path` (as a shell would), or a path with a slash.
  std::string program;
  std::vector<std::string> args;  // after argv[0]
  /// The search path for `program`; without one, `program` must be a path.
  std::optional<std::string> search_path;
  /// Working directory; nullopt keeps the core's.
  std::optional<std::string> cwd;
  /// The full environment as NAME=VALUE entries; nullopt inherits the core's.
  std::optional<std::vector<std::string>> environment;
  /// Lead a new session (and process group) before the program runs.
  bool new_session = false;
  /// Standard input from the null device instead of the core's.
  bool null_stdin = false;
};

/// A spawned child with its output pipes. Owns the right to reap it; a child dropped before it
/// was reaped is killed (SIGKILL) and reaped, so no process outlives its owner unnoticed.
class Child {
 public:
  Child(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err, boost::asio::any_io_executor executor);
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  bool reaped() const { return reaped_; }
  UniqueFd take_stdout() { return std::move(stdout_); }
  UniqueFd take_stderr() { return std::move(stderr_); }

  /// Lets the child go: it is neither killed nor reaped when the handle goes. For a program
  /// that ends while its children run on.
  void leave_running() { left_running_ = true; }

  /// Waits, without blocking a thread, until the child ends and reaps it. Answers the wait
  /// status, or the errno of a failed wait. Cancellable.
  boost::asio::awaitable<Expected<int>> wait();

 private:
  pid_t pid_;
  bool reaped_ = false;
  bool left_running_ = false;
  std::optional<int> status_;
  boost::asio::posix::stream_descriptor pidfd_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

/// Starts a program with both output streams piped to the core. Every other descriptor of the
/// core stays closed in the child. The failure text is the system's description with its
/// " (os error N)".
Expected<std::unique_ptr<Child>> spawn_child(const SpawnRequest& request, const boost::asio::any_io_executor& executor);

/// The program's absolute path found in a colon-separated search path, or the errno of the
/// failed look-up (ENOENT, or EACCES when only non-executable candidates were found).
Expected<std::string> find_program(const std::string& program, const std::string& search_path);

/// Reads a descriptor to its end without blocking a thread.
boost::asio::awaitable<Expected<std::string>> read_to_end(boost::asio::any_io_executor executor, UniqueFd fd);

struct ProgramOutput {
  int wait_status = 0;
  std::string out;
  std::string err;
};

/// Runs a program to its end, capturing both output streams; fails with the os error text
/// when it cannot be started, read or awaited.
boost::asio::awaitable<Expected<ProgramOutput>> run_program(SpawnRequest request, boost::asio::any_io_executor executor);

}  // namespace corvel
