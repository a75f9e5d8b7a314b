// corvel-watch: a small process of Corvel's own that outlives it. Corvel tells it, on descriptor
// 3, each service session as it starts and ends; when the descriptor closes with sessions still
// told (Corvel was killed, crashed, or ended at once), it ends them as a stop would. It waits in
// read() meanwhile: no CPU, and no more memory than a small program takes.
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "support/process_session.hpp"
#include "watch/session_keeper.hpp"

namespace {

class LiveProcesses final : public corvel::watch::ProcessTable {
 public:
  std::optional<uint64_t> start_time(pid_t pid) override { return corvel::process_start_time(pid); }
  std::vector<pid_t> live_members(pid_t session) override { return corvel::live_session_members(session); }
  void signal_session(pid_t session, int signal) override { (void)corvel::signal_session(session, signal); }
};

constexpr int kFromCorvel = 3;

}  // namespace

int main() {
  // Out of Corvel's session and process group: an interrupt at Corvel's terminal, or the end
  // of that terminal, is not meant for the watcher.
  (void)::setsid();
  ::signal(SIGINT, SIG_IGN);
  ::signal(SIGHUP, SIG_IGN);
  ::signal(SIGPIPE, SIG_IGN);
  if (::chdir("/") != 0) {
    // Nothing here depends on the folder; it is left only so as not to hold a mount busy.
  }
  corvel::watch::SessionKeeper keeper;
  std::string pending;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(kFromCorvel, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    pending.append(chunk, static_cast<size_t>(n));
    for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
      (void)keeper.take(std::string_view(pending).substr(0, end));
      pending.erase(0, end + 1);
    }
  }
  if (keeper.kept() == 0) return 0;
  LiveProcesses table;
  keeper.end_all(table, [](std::chrono::milliseconds step) {
    const timespec pause{0, static_cast<long>(std::chrono::nanoseconds(step).count())};
    ::nanosleep(&pause, nullptr);
  });
  return 0;
}
