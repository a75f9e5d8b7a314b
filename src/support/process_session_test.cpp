#include "support/process_session.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

namespace corvel {
namespace {

bool contains(const std::vector<pid_t>& pids, pid_t pid) { return std::find(pids.begin(), pids.end(), pid) != pids.end(); }

// A session of its own: the test runner's may be 0 (its leader outside this pid namespace).
// The leader keeps one member in a group of its own and one unreaped zombie.
struct ForkedSession {
  pid_t leader = 0;
  pid_t member = 0;
  pid_t zombie = 0;
};

ForkedSession fork_session() {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t leader = ::fork();
  if (leader == 0) {
    ::setsid();
    pid_t pids[2] = {::fork(), 0};
    if (pids[0] == 0) {
      ::setpgid(0, 0);
      ::pause();
      ::_exit(0);
    }
    pids[1] = ::fork();
    if (pids[1] == 0) ::_exit(0);
    // The zombie must have ended before the parent reads its pid.
    siginfo_t ended{};
    ::waitid(P_PID, static_cast<id_t>(pids[1]), &ended, WEXITED | WNOWAIT);
    (void)!::write(pipe_fds[1], pids, sizeof pids);
    for (;;) ::pause();
  }
  ::close(pipe_fds[1]);
  pid_t pids[2] = {};
  const bool read_all = ::read(pipe_fds[0], pids, sizeof pids) == static_cast<ssize_t>(sizeof pids);
  ::close(pipe_fds[0]);
  if (!read_all) return {.leader = leader};
  // The member's setpgid may not have happened yet.
  for (int i = 0; i < 200 && ::getpgid(pids[0]) != pids[0]; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return {.leader = leader, .member = pids[0], .zombie = pids[1]};
}

template <class Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 400; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

// Ends whatever of the session a failed assertion left behind.
struct SessionGuard {
  pid_t leader;
  ~SessionGuard() {
    if (leader <= 0) return;
    signal_session(leader, SIGKILL);
    ::waitpid(leader, nullptr, WNOHANG);
  }
};

TEST(ProcessSession, LiveMembersLeaveOutZombiesAndOtherSessions) {
  const ForkedSession session = fork_session();
  SessionGuard guard{session.leader};
  ASSERT_GT(session.leader, 0);
  ASSERT_GT(session.member, 0);
  auto members = live_session_members(session.leader);
  std::sort(members.begin(), members.end());
  auto expected = std::vector<pid_t>{session.leader, session.member};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(members, expected);
  EXPECT_FALSE(contains(members, session.zombie));
  EXPECT_FALSE(contains(members, ::getpid()));

  // The leader's own group is spared when the caller signals it itself.
  EXPECT_EQ(signal_session(session.leader, SIGKILL, session.leader), 1u);
  EXPECT_TRUE(eventually([&] { return live_session_members(session.leader) == std::vector<pid_t>{session.leader}; }));
  EXPECT_EQ(signal_session(session.leader, SIGKILL), 1u);
  int status = 0;
  ASSERT_EQ(::waitpid(session.leader, &status, 0), session.leader);
  guard.leader = 0;  // reaped: its pid may be anyone's now
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  // Orphaned zombies may stay unreaped: they still do not count.
  EXPECT_TRUE(eventually([&] { return live_session_members(session.leader).empty(); }));
  EXPECT_TRUE(live_session_members(0).empty());
}

}  // namespace
}  // namespace corvel
