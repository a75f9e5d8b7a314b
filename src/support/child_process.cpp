#include "support/child_process.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "support/os_error.hpp"

extern char** environ;

namespace asio = boost::asio;

namespace corvel {
namespace {

// posix_spawn objects freed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  SpawnSetup() {
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
};

bool make_pipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

int open_pidfd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

}  // namespace

Expected<std::string> find_program(const std::string& program, const std::string& search_path) {
  if (program.find('/') != std::string::npos) return program;
  int error = ENOENT;
  size_t start = 0;
  while (start <= search_path.size()) {
    size_t end = search_path.find(':', start);
    if (end == std::string::npos) end = search_path.size();
    // An empty entry means the current directory, as for the shell.
    std::string dir = search_path.substr(start, end - start);
    const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
    if (::access(candidate.c_str(), X_OK) == 0) {
      struct stat st {};
      if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) return candidate;
    } else if (errno == EACCES) {
      error = EACCES;
    }
    start = end + 1;
  }
  return fail(os_error_text(error));
}

Child::Child(pid_t pid, UniqueFd pidfd, UniqueFd out, UniqueFd err, asio::any_io_executor executor)
    : pid_(pid), pidfd_(executor, pidfd.release()), stdout_(std::move(out)), stderr_(std::move(err)) {}

Child::~Child() {
  if (reaped_ || left_running_) return;
  ::kill(pid_, SIGKILL);
  int status;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
}

asio::awaitable<Expected<int>> Child::wait() {
  if (reaped_) co_return *status_;
  auto [ec] = co_await pidfd_.async_wait(asio::posix::descriptor_base::wait_read,
                                         asio::as_tuple(asio::use_awaitable));
  if (ec == asio::error::operation_aborted) throw boost::system::system_error(ec);
  // A readable pidfd means the child has ended, so waitpid reaps at once. After a failed wait
  // it may still run: it is polled, since a blocking waitpid would hold this pool thread until
  // it ends, and giving up would report a running service as ended.
  int status = 0;
  pid_t r;
  asio::steady_timer poll(pidfd_.get_executor());
  for (;;) {
    while ((r = ::waitpid(pid_, &status, ec ? WNOHANG : 0)) < 0 && errno == EINTR) {
    }
    if (r != 0) break;
    poll.expires_after(std::chrono::milliseconds(50));
    co_await poll.async_wait(asio::use_awaitable);  // a cancel ends the wait as above
  }
  if (r < 0) {
    const int error = errno;
    if (error == ECHILD) reaped_ = true;  // someone else reaped it; nothing left to kill
    co_return fail(os_error_text(error));
  }
  reaped_ = true;
  status_ = status;
  co_return status;
}

Expected<std::unique_ptr<Child>> spawn_child(const SpawnRequest& request, const asio::any_io_executor& executor) {
  Expected<std::string> program = request.program;
  if (request.search_path)
    program = find_program(request.program, *request.search_path);
  else if (request.program.find('/') == std::string::npos)
    program = fail(os_error_text(ENOENT));
  if (!program) return fail(program.error());

  UniqueFd out_read, out_write, err_read, err_write;
  if (!make_pipe(out_read, out_write) || !make_pipe(err_read, err_write)) return fail(os_error_text(errno));

  SpawnSetup setup;
  // Each set-up call fails only for want of memory or a bad descriptor; a child started without
  // one of them would write into the wrong place or keep the wrong signals.
  int setup_error = 0;
  const auto step = [&](int rc) {
    if (setup_error == 0) setup_error = rc;
  };
  if (request.null_stdin) step(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0));
  step(posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), 1));
  step(posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), 2));
  if (request.cwd) step(posix_spawn_file_actions_addchdir_np(&setup.actions, request.cwd->c_str()));
  // Descriptors of the core that lack close-on-exec (library sockets) must not leak in.
  step(posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3));

  // The core ignores SIGPIPE; children get default dispositions and an empty mask.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  step(posix_spawnattr_setsigdefault(&setup.attr, &all));
  step(posix_spawnattr_setsigmask(&setup.attr, &none));
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  if (request.new_session) flags |= POSIX_SPAWN_SETSID;
  step(posix_spawnattr_setflags(&setup.attr, flags));
  if (setup_error != 0) return fail(os_error_text(setup_error));

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(request.program.c_str()));
  for (const auto& a : request.args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  if (request.environment) {
    for (const auto& e : *request.environment) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
  }

  pid_t pid = 0;
  const int rc = posix_spawn(&pid, program->c_str(), &setup.actions, &setup.attr, argv.data(),
                             request.environment ? envp.data() : environ);
  if (rc != 0) return fail(os_error_text(rc));
  out_write.reset();
  err_write.reset();

  UniqueFd pidfd(open_pidfd(pid));
  if (!pidfd) {
    const int error = errno;
    ::kill(pid, SIGKILL);
    int status;
    ::waitpid(pid, &status, 0);
    return fail(os_error_text(error));
  }
  return std::make_unique<Child>(pid, std::move(pidfd), std::move(out_read), std::move(err_read), executor);
}

asio::awaitable<Expected<std::string>> read_to_end(asio::any_io_executor executor, UniqueFd fd) {
  asio::posix::stream_descriptor stream(executor, fd.release());
  std::string data;
  char buffer[65536];
  for (;;) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    data.append(buffer, n);
    if (ec == asio::error::eof) break;
    if (ec) co_return fail(os_error_text(ec.value()));
  }
  co_return data;
}

asio::awaitable<Expected<ProgramOutput>> run_program(SpawnRequest request, asio::any_io_executor executor) {
  using namespace asio::experimental::awaitable_operators;
  auto spawned = spawn_child(request, executor);
  if (!spawned) co_return fail(spawned.error());
  auto& child = *spawned.value();
  auto [out, err, status] = co_await (read_to_end(executor, child.take_stdout()) &&
                                      read_to_end(executor, child.take_stderr()) && child.wait());
  if (!out) co_return fail(out.error());
  if (!err) co_return fail(err.error());
  if (!status) co_return fail(status.error());
  co_return ProgramOutput{*status, std::move(out).value(), std::move(err).value()};
}

}  // namespace corvel
