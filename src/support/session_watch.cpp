#include "support/session_watch.hpp"

#include <spawn.h>
#include <sys/socket.h>

#include <cerrno>
#include <string>

#include "support/os_error.hpp"
#include "support/process_session.hpp"

extern char** environ;

namespace corvel {

Expected<std::shared_ptr<SessionWatch>> SessionWatch::start(const std::filesystem::path& program,
                                                            std::chrono::milliseconds grace) {
  int ends[2];
  // Close-on-exec: a service that held this end would keep the watcher from ever hearing the end.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
    return fail("no socket for the watcher: " + os_error_text(errno));
  UniqueFd ours(ends[0]), theirs(ends[1]);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 onto 3 clears close-on-exec there only.
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 3);
  const std::string path = program.string();
  char* const argv[] = {const_cast<char*>("corvel-watch"), nullptr};
  pid_t pid = 0;
  const int error = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return fail("cannot start " + path + ": " + os_error_text(error));
  auto watch = std::shared_ptr<SessionWatch>(new SessionWatch(std::move(ours)));
  watch->say("grace " + std::to_string(grace.count()) + "\n");
  return watch;
}

void SessionWatch::say(const std::string& line) {
  // One short write: whole or not at all, whichever thread says it.
  ssize_t n;
  while ((n = ::send(fd_.get(), line.data(), line.size(), MSG_NOSIGNAL)) < 0 && errno == EINTR) {
  }
}

void SessionWatch::started(pid_t session) {
  const auto start = process_start_time(session);
  if (!start) return;
  say("+ " + std::to_string(session) + " " + std::to_string(*start) + "\n");
}

void SessionWatch::ended(pid_t session) { say("- " + std::to_string(session) + "\n"); }

void SessionWatch::release() { say("release\n"); }

}  // namespace corvel
