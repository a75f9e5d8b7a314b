#pragma once
// The program's side of its watcher (corvel-watch): each service session is told to it as it
// starts and ends, over a socket that closes with the program however the program ends.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "support/expected.hpp"
#include "support/unique_fd.hpp"

namespace corvel {

class SessionWatch {
 public:
  /// Starts the watcher `program` with the stop grace it ends what is left with.
  static Expected<std::shared_ptr<SessionWatch>> start(const std::filesystem::path& program,
                                                       std::chrono::milliseconds grace);
  /// A service's session began (its leader is `session`, still unreaped). Any thread.
  void started(pid_t session);
  /// The session is over, or no longer Corvel's to end. Any thread.
  void ended(pid_t session);
  /// The program ends and leaves what runs to run on: the watcher forgets every session.
  void release();

 private:
  explicit SessionWatch(UniqueFd fd) : fd_(std::move(fd)) {}
  void say(const std::string& line);
  UniqueFd fd_;
};

}  // namespace corvel
